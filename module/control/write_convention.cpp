/* The steps every control-file write takes before it scans its text. */
#include "control/write_convention.h"

/**
 * ctl_write_fetch() - The steps every control-file write takes before its scan.
 * @buf: the handler's text buffer
 * @size: bytes in @buf, the file's limit
 * @ubuf: the writer's text
 * @count: bytes in @ubuf
 *
 * Context: process; copies from user memory.
 * Return: 0 when the text is in @buf, followed by at least one zero byte;
 * -EINVAL for a count of @size or more, -EFAULT when the copy faults.
 */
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
