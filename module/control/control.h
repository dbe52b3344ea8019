/*
 * The six control files under /proc/velmar and their handlers.
 *
 * A read handler prints its report to the kernel log and uses none of the
 * proc read arguments (page, start, off, count, eof, data); a write handler
 * uses only the writer's buffer and count, not the file or data.
 */
#ifndef VELMAR_CONTROL_CONTROL_H
#define VELMAR_CONTROL_CONTROL_H

#include "platform/kernel.h"

/* Start creates the files, in order, and stop removes them. */
int ctl_files_create(void);
void ctl_files_remove(void);

extern "C" {
/* The rate goes to the kernel log and page stays unfilled, so a reader of the file gets no text. */
int soft_qdma_ratelimit_read_proc(char *page, char **start, off_t off,
				  int count, int *eof, void *data);
/* A rate out of range still returns count, so only the log shows the refusal. */
int soft_qdma_ratelimit_write_proc(struct file *file, const char __user *buffer,
				   unsigned long count, void *data);
int soft_qdma_queue_info_read_proc(char *page, char **start, off_t off,
				   int count, int *eof, void *data);
/* The debug level is reread for each block of eight queues, so counter rows can start or stop
   partway through a dump. */
int soft_queue_info_read_proc(char *page, char **start, off_t off, int count,
			      int *eof, void *data);
int soft_q_info_debug_read_proc(char *page, char **start, off_t off, int count,
				int *eof, void *data);
int soft_q_info_debug_write_proc(struct file *file, const char __user *buffer,
				 unsigned long count, void *data);
/* At a 233 MHz bus clock the longest interval accepted is 4294967295 / 233 = 18433336 us. */
int soft_ratelimit_config_write_proc(struct file *file,
				     const char __user *buffer,
				     unsigned long count, void *data);
int soft_qos_car_debug_read_proc(char *page, char **start, off_t off, int count,
				 int *eof, void *data);
int soft_qos_car_debug_write_proc(struct file *file, const char __user *buffer,
				  unsigned long count, void *data);
}

#endif
