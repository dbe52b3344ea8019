// SPDX-License-Identifier: GPL-2.0
/*
 * The module's 2.6.36 proc entries (create_proc_entry with read_proc and
 * write_proc set after creation) on 6.1's proc_create and proc_ops.
 *
 * Each entry is a glue record whose first part is the structure the module
 * sees; the proc file's private data points at it, and the glue's proc_ops
 * call the module's handlers as 2.6.36's proc_file_read/proc_file_write did:
 *
 *   read:  read_proc(page, &start, offset, count, &eof, data) on a kernel
 *          page; a result of 0 is end of file, a negative one the error,
 *          a positive one that many bytes for the reader (from start when
 *          the handler set it, else from page + offset).
 *   write: write_proc(file, user buffer, count, data); its result is the
 *          write's. An entry without write_proc refuses writes with -EIO,
 *          one without read_proc reads as empty.
 *
 * The handlers are read once per call: the module sets them just after
 * creation, when the file may already be open.
 */
#include <linux/fs.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "compat.h"
#include "glue.h"

#define VELMAR_PROC_SLOTS 8  /* entries: the module makes six */
#define VELMAR_PROC_NAME  64 /* bytes: longest path, with its zero */
#define VELMAR_PROC_BLOCK (PAGE_SIZE - 1024) /* bytes: 2.6.36 PROC_BLOCK_SIZE */

struct glue_entry {
	struct velmar_proc_entry pub; /* the module's view */
	char name[VELMAR_PROC_NAME];  /* path under /proc; "" when free */
};

/* Guards the slots' names; handlers run without it. */
static DEFINE_MUTEX(slots_lock);
static struct glue_entry slots[VELMAR_PROC_SLOTS];

#ifdef VELMAR_OLD_KERNEL
/*
 * 2.6.36 has the handler model itself: the real entry's handlers hand the
 * call on to the module's, and the kernel's proc_file_read/write do the rest.
 */
static int glue_read_proc(char *page, char **start, off_t off, int count,
			  int *eof, void *data)
{
	struct glue_entry *e = data;
	velmar_read_proc_t *read_proc = READ_ONCE(e->pub.read_proc);

	return read_proc ?
		       read_proc(page, start, off, count, eof, e->pub.data) :
		       0;
}

static int glue_write_proc(struct file *file, const char __user *buf,
			   unsigned long count, void *data)
{
	struct glue_entry *e = data;
	velmar_write_proc_t *write_proc = READ_ONCE(e->pub.write_proc);

	return write_proc ? write_proc(file, buf, count, e->pub.data) : -EIO;
}

static bool glue_proc_create(struct glue_entry *e, const char *name,
			     umode_t mode)
{
	struct proc_dir_entry *p = create_proc_entry(name, mode, NULL);

	if (!p)
		return false;
	p->data = e;
	p->read_proc = glue_read_proc;
	p->write_proc = glue_write_proc;
	return true;
}
#else
static ssize_t glue_read(struct file *file, char __user *buf, size_t count,
			 loff_t *ppos)
{
	struct glue_entry *e = pde_data(file_inode(file));
	velmar_read_proc_t *read_proc = READ_ONCE(e->pub.read_proc);
	char *page, *start = NULL;
	int eof = 0, n;

	if (!read_proc || *ppos < 0 || *ppos > INT_MAX)
		return 0;
	page = (char *)__get_free_page(GFP_KERNEL | __GFP_ZERO);
	if (!page)
		return -ENOMEM;
	n = read_proc(page, &start, (off_t)*ppos,
		      (int)min_t(size_t, count, VELMAR_PROC_BLOCK), &eof,
		      e->pub.data);
	if (n > 0) {
		const char *from = start ? start : page + *ppos;

		if (!start && *ppos >= n) {
			n = 0;
		} else {
			if (!start)
				n -= *ppos;
			n = min_t(size_t, n, count);
			if (copy_to_user(buf, from, n))
				n = -EFAULT;
			else
				*ppos += n;
		}
	}
	free_page((unsigned long)page);
	return n;
}

static ssize_t glue_write(struct file *file, const char __user *buf,
			  size_t count, loff_t *ppos)
{
	struct glue_entry *e = pde_data(file_inode(file));
	velmar_write_proc_t *write_proc = READ_ONCE(e->pub.write_proc);

	if (!write_proc)
		return -EIO;
	return write_proc(file, buf, count, e->pub.data);
}

static const struct proc_ops glue_proc_ops = {
	.proc_read = glue_read,
	.proc_write = glue_write,
	.proc_lseek = default_llseek,
};

static bool glue_proc_create(struct glue_entry *e, const char *name,
			     umode_t mode)
{
	return proc_create_data(name, mode, NULL, &glue_proc_ops, e) != NULL;
}
#endif

static struct glue_entry *slot_find(const char *name)
{
	int i;

	for (i = 0; i < VELMAR_PROC_SLOTS; i++)
		if (slots[i].name[0] && !strcmp(slots[i].name, name))
			return &slots[i];
	return NULL;
}

/*
 * Context: process. The path is relative to the proc root ("velmar/x"); a
 * mode without type or permission bits gives a regular file readable by
 * all, as in 2.6.36. Returns NULL when the entry cannot be made.
 */
struct velmar_proc_entry *
velmar_create_proc_entry(const char *name, umode_t mode,
			 struct velmar_proc_entry *parent)
{
	struct glue_entry *e = NULL;
	int i;

	if (parent || !name || strlen(name) >= VELMAR_PROC_NAME)
		return NULL;
	if (velmar_test_platform_fail_proc_create())
		return NULL;
	mutex_lock(&slots_lock);
	for (i = 0; !e && !slot_find(name) && i < VELMAR_PROC_SLOTS; i++)
		if (!slots[i].name[0])
			e = &slots[i];
	if (e) {
		memset(&e->pub, 0, sizeof(e->pub));
		if (glue_proc_create(e, name, mode))
			strlcpy_compat(e->name, name, sizeof(e->name));
		else
			e = NULL;
	}
	mutex_unlock(&slots_lock);
	return e ? &e->pub : NULL;
}

/*
 * Context: process. The kernel's remove waits for handlers still running
 * on the entry, so the slot is free for reuse once it returns.
 */
void velmar_remove_proc_entry(const char *name,
			      struct velmar_proc_entry *parent)
{
	struct glue_entry *e;

	if (parent || !name)
		return;
	mutex_lock(&slots_lock);
	e = slot_find(name);
	if (e) {
		remove_proc_entry(name, NULL);
		e->name[0] = '\0';
	}
	mutex_unlock(&slots_lock);
}
