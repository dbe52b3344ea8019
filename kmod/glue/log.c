// SPDX-License-Identifier: GPL-2.0
/*
 * printk for the module, with the 2.6.36 kernel's line semantics on a 6.1
 * kernel.
 *
 * The module prints its reports in pieces (a table cell per call) and its
 * messages begin and end with newlines, as 2.6.36's printk joined them:
 * there, text without a newline continued the line. 6.1 makes a record of
 * every call not marked KERN_CONT, so the glue assembles lines itself: it
 * keeps the bytes the module printed since the last newline and hands every
 * complete line to the kernel log as one record. Every byte the module
 * printed is in the log once, in order, and the log's lines are the
 * module's lines.
 *
 * The records carry syslog facility local0, so a reader can tell the
 * module's lines from the kernel's own: "<132>" (local0, the default level)
 * is a complete line whose newline the record ends at. A partial line is
 * only written out when someone asks for the log while it is pending
 * (velmar_log_flush) or when it outgrows the buffer; such a record is
 * "<134>" (local0, info) and its text continues in the next record without
 * a newline between them.
 *
 * On 2.6.36 (the router) printk itself continues lines, and the module's
 * text goes straight to it.
 */
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "compat.h"
#include "glue.h"

#ifndef VELMAR_OLD_KERNEL
#define VELMAR_LOG_FACILITY 16		  /* LOG_LOCAL0 */
#define VELMAR_LOG_PARTIAL  LOGLEVEL_INFO /* record ends without a newline */
#define VELMAR_PIECE_MAX    512		  /* bytes: longest single printk */
#define VELMAR_LINE_MAX	    896		  /* bytes: longest record text */

/* Guards line and line_len; taken with interrupts off, from any context. */
static DEFINE_RAW_SPINLOCK(log_lock);
static char line[VELMAR_LINE_MAX];
static size_t line_len;

static void emit(int level, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintk_emit(VELMAR_LOG_FACILITY, level, NULL, fmt, ap);
	va_end(ap);
}

/* Caller holds log_lock. */
static void emit_line(bool complete)
{
	if (complete)
		emit(LOGLEVEL_DEFAULT, "%.*s\n", (int)line_len, line);
	else if (line_len)
		emit(VELMAR_LOG_PARTIAL, "%.*s", (int)line_len, line);
	line_len = 0;
}

/* Caller holds log_lock. */
static void append(const char *text, size_t n)
{
	while (n) {
		const char *nl = memchr(text, '\n', n);
		size_t take = nl ? (size_t)(nl - text) : n;
		size_t room = VELMAR_LINE_MAX - line_len;

		if (take > room)
			take = room;
		memcpy(line + line_len, text, take);
		line_len += take;
		text += take;
		n -= take;
		if (n && *text == '\n') {
			emit_line(true);
			text++;
			n--;
		} else if (line_len == VELMAR_LINE_MAX) {
			emit_line(false);
		}
	}
}

#endif

#ifdef VELMAR_OLD_KERNEL
int velmar_printk(const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vprintk(fmt, ap);
	va_end(ap);
	return n;
}

void velmar_log_flush(void) {}

void velmar_log_exit(void) {}
#else
/*
 * Context: any. The text of one call is formatted first and joins the line
 * as a whole, so calls from two processors never mix inside one call's text.
 */
int velmar_printk(const char *fmt, ...)
{
	char piece[VELMAR_PIECE_MAX];
	unsigned long flags;
	va_list ap;
	int n;

	va_start(ap, fmt);
	n = vscnprintf(piece, sizeof(piece), fmt, ap);
	va_end(ap);

	raw_spin_lock_irqsave(&log_lock, flags);
	append(piece, n);
	raw_spin_unlock_irqrestore(&log_lock, flags);
	return n;
}

/* Context: any. Writes out a pending partial line (see above). */
void velmar_log_flush(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&log_lock, flags);
	emit_line(false);
	raw_spin_unlock_irqrestore(&log_lock, flags);
}

/* Context: process (module unload). Nothing the module printed is lost. */
void velmar_log_exit(void)
{
	velmar_log_flush();
}
#endif
