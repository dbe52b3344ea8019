// SPDX-License-Identifier: GPL-2.0
/*
 * velmar_test_platform.ko: the router platform the rate-limit module runs on,
 * in a test kernel. It provides what the router's kernel and chip provide
 * (the six hook variables, /proc/velmar, the register window with the chip
 * registers and bus timer 2, interrupt line 7) and plays the Wi-Fi and soft
 * QDMA drivers.
 *
 * It is driven through /proc/velmar_test_platform: each write is one command
 * line, and the next read returns what that command printed. Commands:
 *
 *   reset                         power-on state (the module not loaded)
 *   chip CODE [select 0xS] [clkcfg 0xV] [busdiv 0xV]
 *   fault irq-busy | proc N | copy
 *   wifi alloc COUNT | recycle FIRST COUNT | rate IDX KBPS
 *   wifi send IDX LEN [COUNT [MARK]]  |  qdma send LEN [COUNT]
 *   qdma hook on|off
 *   tick [N] | irq [N] | realtime on|off | realtime wait IDX PKTS
 *   flood wifi IDX LEN COUNT | flood qdma LEN COUNT | flood wait | flood across
 *   stats | regs | skbs | accounted | check | log flush
 *   net up | down | wifi KBPS | qdma | off | stats   rl0 and rl1 (netdev.c)
 *   bench PATH BATCHES            the module's paths timed (bench.c)
 *
 * A refused command prints why, in the operator tool's words, and its
 * write fails with -EINVAL.
 * The platform prints nothing to the kernel log except a bus error.
 */
#include <linux/delay.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kstrtox.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/seq_buf.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "platform/hooks.h"
#include "test_platform.h"

#define CMD_MAX	 256  /* bytes: longest command line */
#define ARGS_MAX 16   /* words in a command */
#define OUT_MAX	 8192 /* bytes: longest output of one command */

static struct proc_dir_entry *velmar_dir;
static struct proc_dir_entry *ctl_entry;

/* Guards out and out_len: one command at a time. */
static DEFINE_MUTEX(ctl_lock);
static char *out;
static size_t out_len;

static bool module_loaded(void)
{
	return READ_ONCE(soft_ratelimit_enqueue_hook) != NULL;
}

/* The chip is set at boot: registers not given read 0. */
static int cmd_chip(int argc, char **argv, struct seq_buf *o)
{
	struct velmar_chip c = {};
	u32 code;
	int i;

	if (velmar_want_args(argc, argv, 1, 7, o))
		return -EINVAL;
	if (module_loaded() || velmar_virtual_ns()) {
		seq_buf_printf(
			o,
			"chip: the chip is set at boot, before insmod and before time runs\n");
		return -EINVAL;
	}
	if (velmar_parse_u32(argv[1], "chip CODE", &code, o))
		return -EINVAL;
	if (code > 0xFFFF) {
		seq_buf_printf(o, "chip CODE: '%s' is not a 16-bit chip code\n",
			       argv[1]);
		return -EINVAL;
	}
	c.chip_id = code << 16;
	for (i = 2; i < argc; i += 2) {
		char what[16];
		u32 v;

		if (i + 1 >= argc) {
			seq_buf_printf(o, "chip: missing value after '%s'\n",
				       argv[i]);
			return -EINVAL;
		}
		snprintf(what, sizeof(what), "chip %s", argv[i]);
		if (velmar_parse_u32(argv[i + 1], what, &v, o))
			return -EINVAL;
		if (!strcmp(argv[i], "select")) {
			c.clock_select = v;
		} else if (!strcmp(argv[i], "clkcfg")) {
			c.clock_config = v;
		} else if (!strcmp(argv[i], "busdiv")) {
			c.bus_divider = v;
		} else {
			seq_buf_printf(
				o,
				"chip: unknown register '%s' (select, clkcfg, busdiv)\n",
				argv[i]);
			return -EINVAL;
		}
	}
	velmar_chip_set(&c);
	return 0;
}

static int cmd_fault(int argc, char **argv, struct seq_buf *o)
{
	u32 n;

	if (velmar_want_args(argc, argv, 1, 2, o))
		return -EINVAL;
	if (!strcmp(argv[1], "irq-busy")) {
		if (velmar_want_args(argc, argv, 1, 1, o))
			return -EINVAL;
		return velmar_irq_line_hold(true);
	}
	if (!strcmp(argv[1], "proc")) {
		if (velmar_want_args(argc, argv, 2, 2, o) ||
		    velmar_parse_u32(argv[2], "fault proc N", &n, o))
			return -EINVAL;
		if (!n) {
			seq_buf_printf(
				o,
				"fault proc N: N counts from 1 (the next creation)\n");
			return -EINVAL;
		}
		velmar_fault_proc(n);
		return 0;
	}
	if (!strcmp(argv[1], "copy")) {
		if (velmar_want_args(argc, argv, 1, 1, o))
			return -EINVAL;
		velmar_fault_copy();
		return 0;
	}
	seq_buf_printf(o,
		       "fault: unknown fault '%s' (irq-busy, proc N, copy)\n",
		       argv[1]);
	return -EINVAL;
}

/*
 * realtime wait IDX PKTS: in real time, until the Wi-Fi driver has had PKTS
 * packets transmitted on queue IDX. The wait ends by what happened, not by
 * how long it took: it fails once bus timer 2 has interrupted WAIT_PERIODS
 * times meanwhile without them, and (the timer not running) after WAIT_S.
 */
#define WAIT_PERIODS 10000
#define WAIT_S	     120

static int realtime_wait(int argc, char **argv, struct seq_buf *o)
{
	unsigned long deadline = jiffies + WAIT_S * HZ;
	u64 start = velmar_t2_interrupts(), periods;
	u32 idx, pkts;

	if (velmar_want_args(argc, argv, 3, 3, o) ||
	    velmar_parse_u32(argv[2], "realtime wait IDX", &idx, o) ||
	    velmar_parse_u32(argv[3], "realtime wait PKTS", &pkts, o))
		return -EINVAL;
	if (idx >= RATELIMIT_TABLE_SIZE) {
		seq_buf_printf(o, "realtime wait IDX: at most %d\n",
			       RATELIMIT_TABLE_SIZE - 1);
		return -EINVAL;
	}
	if (!velmar_t2_realtime()) {
		seq_buf_printf(
			o,
			"realtime wait: time runs in real time only (realtime on)\n");
		return -EINVAL;
	}
	while (velmar_wifi_xmitted(idx) < pkts) {
		periods = velmar_t2_interrupts() - start;
		if (periods >= WAIT_PERIODS || time_after(jiffies, deadline)) {
			seq_buf_printf(
				o,
				"realtime wait: %llu of %u packets sent on queue %u after %llu periods (at most %d, and %d s)\n",
				velmar_wifi_xmitted(idx), pkts, idx, periods,
				WAIT_PERIODS, WAIT_S);
			return -EINVAL;
		}
		usleep_range(500, 1000);
	}
	return 0;
}

static int cmd_time(int argc, char **argv, struct seq_buf *o)
{
	char what[16];
	u32 n = 1;

	if (!strcmp(argv[0], "realtime")) {
		if (argc == 2 &&
		    (!strcmp(argv[1], "on") || !strcmp(argv[1], "off")))
			return velmar_t2_set_realtime(!strcmp(argv[1], "on"));
		if (argc >= 2 && !strcmp(argv[1], "wait"))
			return realtime_wait(argc, argv, o);
		seq_buf_printf(o, "realtime: 'on', 'off' or 'wait IDX PKTS'\n");
		return -EINVAL;
	}
	snprintf(what, sizeof(what), "%s N", argv[0]);
	if (velmar_want_args(argc, argv, 0, 1, o) ||
	    (argc == 2 && velmar_parse_u32(argv[1], what, &n, o)))
		return -EINVAL;
	if (!strcmp(argv[0], "irq")) {
		velmar_t2_irq_burst(n);
		return 0;
	}
	if (velmar_t2_tick(n) == -EAGAIN) {
		seq_buf_printf(
			o,
			"tick: bus timer 2 has no period yet (its load register is 0)\n");
		return -EINVAL;
	}
	return 0;
}

static int cmd_regs(int argc, char **argv, struct seq_buf *o)
{
	if (velmar_want_args(argc, argv, 0, 0, o))
		return -EINVAL;
	seq_buf_printf(o, "timer control 0x%08X\n",
		       soc_read32(SOC_TIMER_BASE + SOC_TIMER_CTRL));
	seq_buf_printf(o, "timer2 load %u\n",
		       soc_read32(SOC_TIMER_BASE + SOC_TIMER2_LOAD));
	return 0;
}

/*
 * For the test harness, after a run and the module's unload: what the run
 * must not have caused, and the buffers nobody gave back (leaked).
 */
static int cmd_check(struct seq_buf *o)
{
	seq_buf_printf(o, "bus errors %llu driver errors %llu live %lld\n",
		       velmar_bus_errors(),
		       velmar_drivers_errors() + velmar_net_errors(),
		       (s64)velmar_drivers_live() + velmar_net_live());
	return 0;
}

static int cmd_reset(struct seq_buf *o)
{
	static const struct velmar_chip default_chip = {
		.chip_id = 4u << 16,
		.clock_select = (1u << 25) | (1u << 9),
	};

	velmar_flood_stop();
	if (READ_ONCE(soft_ratelimit_enqueue_hook)) {
		seq_buf_printf(o, "reset: the module is loaded\n");
		return -EINVAL;
	}
	velmar_irq_line_hold(false);
	velmar_faults_reset();
	velmar_t2_reset();
	velmar_chip_set(&default_chip);
	velmar_bus_errors_reset();
	velmar_drivers_reset();
	velmar_net_reset();
	return 0;
}

static int run(int argc, char **argv, struct seq_buf *o)
{
	int err;

	if (!strcmp(argv[0], "reset") && argc == 1)
		return cmd_reset(o);
	if (!strcmp(argv[0], "chip"))
		return cmd_chip(argc, argv, o);
	if (!strcmp(argv[0], "fault"))
		return cmd_fault(argc, argv, o);
	if (!strcmp(argv[0], "tick") || !strcmp(argv[0], "irq") ||
	    !strcmp(argv[0], "realtime"))
		return cmd_time(argc, argv, o);
	if (!strcmp(argv[0], "regs"))
		return cmd_regs(argc, argv, o);
	if (!strcmp(argv[0], "check") && argc == 1)
		return cmd_check(o);
	if (!strcmp(argv[0], "flood"))
		return velmar_flood_command(argc, argv, o);
	if (!strcmp(argv[0], "net"))
		return velmar_net_command(argc, argv, o);
	if (!strcmp(argv[0], "bench"))
		return velmar_bench_command(argc, argv, o);
	if (!strcmp(argv[0], "log") && argc == 2 && !strcmp(argv[1], "flush")) {
		velmar_flush_module_log();
		return 0;
	}
	err = velmar_drivers_command(argc, argv, o);
	if (err == -ENOENT) {
		seq_buf_printf(o, "unknown command '%s' (try 'help')\n",
			       argv[0]);
		return -EINVAL;
	}
	return err;
}

static ssize_t ctl_write(struct file *file, const char __user *ubuf,
			 size_t count, loff_t *ppos)
{
	char line[CMD_MAX], *p = line, *argv[ARGS_MAX], *w;
	struct seq_buf o;
	int argc = 0, err;

	if (count >= CMD_MAX)
		return -EINVAL;
	if (copy_from_user(line, ubuf, count))
		return -EFAULT;
	line[count] = '\0';
	while ((w = strsep(&p, " \t\n")) != NULL) {
		if (!*w)
			continue;
		if (argc == ARGS_MAX)
			return -E2BIG;
		argv[argc++] = w;
	}
	mutex_lock(&ctl_lock);
	seq_buf_init(&o, out, OUT_MAX);
	err = argc ? run(argc, argv, &o) : 0;
	out_len = seq_buf_used(&o);
	mutex_unlock(&ctl_lock);
	return err ? (err == -EINVAL ? -EINVAL : err) : count;
}

static ssize_t ctl_read(struct file *file, char __user *ubuf, size_t count,
			loff_t *ppos)
{
	ssize_t n;

	mutex_lock(&ctl_lock);
	n = simple_read_from_buffer(ubuf, count, ppos, out, out_len);
	mutex_unlock(&ctl_lock);
	return n;
}

static const struct proc_ops ctl_ops = {
	.proc_write = ctl_write,
	.proc_read = ctl_read,
	.proc_lseek = default_llseek,
};

static int __init velmar_test_platform_init(void)
{
	int err = -ENOMEM;

	out = kzalloc(OUT_MAX, GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	velmar_dir = proc_mkdir("velmar", NULL);
	if (!velmar_dir)
		goto free_out;
	err = velmar_irq_line_init();
	if (err)
		goto remove_dir;
	velmar_t2_init();
	velmar_drivers_init();
	ctl_entry = proc_create("velmar_test_platform", 0600, NULL, &ctl_ops);
	if (!ctl_entry) {
		err = -ENOMEM;
		goto stop;
	}
	return 0;
stop:
	velmar_drivers_exit();
	velmar_t2_exit();
	velmar_irq_line_exit();
remove_dir:
	proc_remove(velmar_dir);
free_out:
	kfree(out);
	return err;
}

static void __exit velmar_test_platform_exit(void)
{
	proc_remove(ctl_entry);
	velmar_flood_stop();
	velmar_net_exit();
	velmar_drivers_exit();
	velmar_t2_exit();
	velmar_irq_line_exit();
	proc_remove(velmar_dir);
	kfree(out);
}

module_init(velmar_test_platform_init);
module_exit(velmar_test_platform_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION(
	"Velmar router platform stand-in: hooks, chip registers, bus timer 2, Wi-Fi and QDMA drivers");
