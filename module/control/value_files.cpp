/*
 * The two value files, each holding one setting:
 *   velmar/soft_ratelimit_qos_car       qos_car_enable (CAR policing on the
 *                                       ordinary entry when not 0)
 *   velmar/soft_ratelimit_q_info_debug  q_info_debug_level (counters when
 *                                       not 0, traces from 3)
 *
 * A write scans "%d" and stores the number in the setting with one marked
 * word store, which the packet path, reading without the lock, sees whole;
 * a text without a number leaves the setting as it was. No value is out of
 * range. The handlers take no lock.
 */
#include "control/control.h"
#include "control/write_convention.h"
#include "core/state.h"

#define VALUE_FILE_LIMIT 8 /* bytes: a write must be shorter */

/*
 * The scan goes into a local, not into the setting: the C library's scan
 * stores with a plain write, which would race with the lock-free readers.
 */
static void value_file_scan(const char *buf, s32 *setting)
{
	s32 value;

	if (sscanf(buf, "%d", &value) == 1)
		WRITE_ONCE(*setting, value);
}

extern "C" {

/* Context: process (reader). */
int soft_qos_car_debug_read_proc(char *page, char **start, off_t off,
				 int count, int *eof, void *data)
{
	(void)page; (void)start; (void)off; (void)count; (void)eof; (void)data;
	printk("%d\n", READ_ONCE(qos_car_enable));
	return CTL_READ_NOTHING;
}

/*
 * The message always comes and shows the state read back after the scan,
 * also when nothing converted.
 *
 * Context: process (writer); copies from user memory.
 */
int soft_qos_car_debug_write_proc(struct file *file, const char __user *buffer,
				  unsigned long count, void *data)
{
	char buf[VALUE_FILE_LIMIT];
	int err;

	(void)file; (void)data;
	err = ctl_write_fetch(buf, sizeof(buf), buffer, count);
	if (err)
		return err;
	value_file_scan(buf, &qos_car_enable);
	printk("set qos_car_ratelimit %s\n",
	       READ_ONCE(qos_car_enable) ? "enable" : "disable");
	return (int)count;
}

/* Context: process (reader). */
int soft_q_info_debug_read_proc(char *page, char **start, off_t off,
				int count, int *eof, void *data)
{
	(void)page; (void)start; (void)off; (void)count; (void)eof; (void)data;
	printk("%d\n", READ_ONCE(q_info_debug_level));
	return CTL_READ_NOTHING;
}

/* Context: process (writer); copies from user memory. Prints nothing. */
int soft_q_info_debug_write_proc(struct file *file, const char __user *buffer,
				 unsigned long count, void *data)
{
	char buf[VALUE_FILE_LIMIT];
	int err;

	(void)file; (void)data;
	err = ctl_write_fetch(buf, sizeof(buf), buffer, count);
	if (err)
		return err;
	value_file_scan(buf, &q_info_debug_level);
	return (int)count;
}
}
