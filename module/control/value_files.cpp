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

/**
 * value_file_scan() - Scan a number and store it in a setting.
 * @buf: the written text
 * @setting: the setting; left as it was when nothing converts
 *
 * The scan goes into a local, not into the setting: the C library's scan
 * stores with a plain write, which would race with the lock-free readers.
 */
static void value_file_scan(const char *buf, s32 *setting)
{
	s32 value;

	if (sscanf(buf, "%d", &value) == 1)
		WRITE_ONCE(*setting, value);
}

/*
 * One value file: its setting, and what a write prints once the setting is
 * stored (NULL: nothing).
 */
struct value_file {
	s32 *setting;
	void (*report)(s32 value);
};

/**
 * qos_car_report() - What a qos_car write prints.
 * @value: the setting read back after the scan
 *
 * The message always comes and shows the state read back after the scan,
 * also when nothing converted.
 */
static void qos_car_report(s32 value)
{
	printk("set qos_car_ratelimit %s\n", value ? "enable" : "disable");
}

static constexpr value_file qos_car_file = { &qos_car_enable, qos_car_report };
static constexpr value_file q_info_debug_file = { &q_info_debug_level, NULL };

/**
 * value_file_read() - Print the file's setting to the kernel log.
 * @f: the value file
 *
 * Context: process (reader).
 * Return: CTL_READ_NOTHING.
 */
static int value_file_read(const value_file *f)
{
	printk("%d\n", READ_ONCE(*f->setting));
	return CTL_READ_NOTHING;
}

/**
 * value_file_write() - Store the number a writer gives in the file's setting.
 * @f: the value file
 * @buffer: the writer's text
 * @count: bytes in @buffer
 *
 * Context: process (writer); copies from user memory.
 * Return: @count, or the write convention's refusal.
 */
static int value_file_write(const value_file *f, const char __user *buffer,
			    unsigned long count)
{
	char buf[VALUE_FILE_LIMIT];
	int err;

	err = ctl_write_fetch(buf, sizeof(buf), buffer, count);
	if (err)
		return err;
	value_file_scan(buf, f->setting);
	if (f->report)
		f->report(READ_ONCE(*f->setting));
	return (int)count;
}

extern "C" {

/**
 * soft_qos_car_debug_read_proc() - Read handler of velmar/soft_ratelimit_qos_car.
 *
 * Context: process (reader).
 * Return: CTL_READ_NOTHING.
 */
int soft_qos_car_debug_read_proc(char *, char **, off_t, int, int *, void *)
{
	return value_file_read(&qos_car_file);
}

/**
 * soft_qos_car_debug_write_proc() - Write handler of velmar/soft_ratelimit_qos_car.
 * @buffer: the writer's text
 * @count: bytes in @buffer
 *
 * Context: process (writer); copies from user memory.
 * Return: @count, or the write convention's refusal.
 */
int soft_qos_car_debug_write_proc(struct file *, const char __user *buffer,
				  unsigned long count, void *)
{
	return value_file_write(&qos_car_file, buffer, count);
}

/**
 * soft_q_info_debug_read_proc() - Read handler of velmar/soft_ratelimit_q_info_debug.
 *
 * Context: process (reader).
 * Return: CTL_READ_NOTHING.
 */
int soft_q_info_debug_read_proc(char *, char **, off_t, int, int *, void *)
{
	return value_file_read(&q_info_debug_file);
}

/**
 * soft_q_info_debug_write_proc() - Write handler of velmar/soft_ratelimit_q_info_debug.
 * @buffer: the writer's text
 * @count: bytes in @buffer
 *
 * Prints nothing.
 *
 * Context: process (writer); copies from user memory.
 * Return: @count, or the write convention's refusal.
 */
int soft_q_info_debug_write_proc(struct file *, const char __user *buffer,
				 unsigned long count, void *)
{
	return value_file_write(&q_info_debug_file, buffer, count);
}
}
