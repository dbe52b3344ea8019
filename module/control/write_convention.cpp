/* The steps every control-file write takes before it scans its text. */
#include "control/write_convention.h"

int ctl_write_fetch(char *buf, unsigned long size, const char __user *ubuf,
		    unsigned long count)
{
	if (count >= size)
		return -EINVAL;
	memset(buf, 0, size);
	if (copy_from_user(buf, ubuf, count))
		return -EFAULT;
	return 0;
}
