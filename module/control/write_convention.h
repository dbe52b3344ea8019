/*
 * What every control file does with a write and with a read.
 *
 * Write: a handler owns a local text buffer of exactly its limit L. A write
 * of L bytes or more is refused with -EINVAL before anything else; otherwise
 * the buffer is zero-filled and the count bytes are copied in from the
 * writer, so the text is always followed by at least one zero byte. A copy
 * that leaves any byte behind gives -EFAULT. Then the handler scans the text,
 * acts on it, and returns the whole count whatever the scan found.
 *
 * Read: a handler prints its report to the kernel log and puts nothing into
 * the page; the 0 it returns is end of file to the reader, so every read
 * call prints the report once more.
 */
#ifndef VELMAR_CONTROL_WRITE_CONVENTION_H
#define VELMAR_CONTROL_WRITE_CONVENTION_H

#include "platform/kernel.h"

/* Bytes a read handler puts into the page: its report went to the log. */
#define CTL_READ_NOTHING 0

/*
 * Steps before the scan: refuse a count of size or more (unsigned), zero the
 * buffer of size bytes and copy count bytes from the writer into it.
 * Returns 0 when the text is in buf, -EINVAL or -EFAULT otherwise; on an
 * error nothing else may happen.
 *
 * Context: process; copies from user memory.
 */
int ctl_write_fetch(char *buf, unsigned long size, const char __user *ubuf,
		    unsigned long count);

#endif
