// SPDX-License-Identifier: GPL-2.0
/*
 * The drivers' commands on the platform's control file, with the operator
 * tool's words and output:
 *
 *   wifi alloc COUNT | wifi recycle FIRST COUNT | wifi rate IDX KBPS
 *   wifi send IDX LEN [COUNT [MARK]] | qdma send LEN [COUNT] | qdma hook on|off
 *   stats | skbs | accounted
 *
 * The drivers themselves, and their counts, are drivers.c's.
 */
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/seq_buf.h>
#include <linux/string.h>

#include "platform/hooks.h"
#include "test_platform.h"

#define SEND_LIST_MAX 16 /* results listed one by one up to this count */

static int wifi_alloc(int argc, char **argv, struct seq_buf *out)
{
	u32 count;

	if (velmar_want_args(argc, argv, 2, 2, out) ||
	    velmar_parse_u32(argv[2], "wifi alloc COUNT", &count, out))
		return -EINVAL;
	seq_buf_printf(out, "%d\n", velmar_wifi_alloc(count));
	return 0;
}

static int wifi_recycle(int argc, char **argv, struct seq_buf *out)
{
	u32 first, count;

	if (velmar_want_args(argc, argv, 3, 3, out) ||
	    velmar_parse_u32(argv[2], "wifi recycle FIRST", &first, out) ||
	    velmar_parse_u32(argv[3], "wifi recycle COUNT", &count, out))
		return -EINVAL;
	seq_buf_printf(out, "%d\n", velmar_wifi_recycle(first, count));
	return 0;
}

static int wifi_rate(int argc, char **argv, struct seq_buf *out)
{
	u32 idx, kbps;

	if (velmar_want_args(argc, argv, 3, 3, out) ||
	    velmar_parse_u32(argv[2], "wifi rate IDX", &idx, out) ||
	    velmar_parse_u32(argv[3], "wifi rate KBPS", &kbps, out))
		return -EINVAL;
	seq_buf_printf(out, "%d\n", velmar_wifi_rate(idx, kbps));
	return 0;
}

/*
 * One send, its result added to the line, with the mark when the driver
 * finds it changed (handed back, or seen by a transmit path in the call).
 */
static int send_listed(u8 path, u32 idx, u32 len, u32 mark, bool list,
		       struct seq_buf *out, bool first)
{
	u32 seen = mark;
	int r = velmar_driver_send_one(path, idx, len, &seen);

	if (r < 0 || !list)
		return r;
	if (!first)
		seq_buf_printf(out, " ");
	if ((r == 0 || r == 1) && seen != mark)
		seq_buf_printf(out, "%d:0x%x", r, seen);
	else
		seq_buf_printf(out, "%d", r);
	return r;
}

/*
 * COUNT sends: each result listed up to SEND_LIST_MAX sends, the two
 * results' counts beyond.
 */
static int send(u8 path, u32 idx, u32 len, u32 count, u32 mark,
		struct seq_buf *out)
{
	bool list = count <= SEND_LIST_MAX;
	u64 n0 = 0, n1 = 0;
	u32 i;

	for (i = 0; i < count; i++) {
		int r = send_listed(path, idx, len, mark, list, out, i == 0);

		if (r < 0) {
			seq_buf_printf(out, "\nout of packet buffers\n");
			return -EINVAL;
		}
		if (r == 0)
			n0++;
		else
			n1++;
		cond_resched();
	}
	if (!list)
		seq_buf_printf(out, "0:%llu 1:%llu", n0, n1);
	seq_buf_printf(out, "\n");
	return 0;
}

static int wifi_send(int argc, char **argv, struct seq_buf *out)
{
	u32 idx, len, count = 1, mark = 0;

	if (velmar_want_args(argc, argv, 3, 5, out) ||
	    velmar_parse_u32(argv[2], "wifi send IDX", &idx, out) ||
	    velmar_parse_u32(argv[3], "wifi send LEN", &len, out) ||
	    (argc > 4 &&
	     velmar_parse_u32(argv[4], "wifi send COUNT", &count, out)) ||
	    (argc > 5 &&
	     velmar_parse_u32(argv[5], "wifi send MARK", &mark, out)))
		return -EINVAL;
	return send(VELMAR_PATH_WIFI, idx, len, count, mark, out);
}

static int qdma_send(int argc, char **argv, struct seq_buf *out)
{
	u32 len, count = 1;

	if (velmar_want_args(argc, argv, 2, 3, out) ||
	    velmar_parse_u32(argv[2], "qdma send LEN", &len, out) ||
	    (argc > 3 &&
	     velmar_parse_u32(argv[3], "qdma send COUNT", &count, out)))
		return -EINVAL;
	return send(VELMAR_PATH_QDMA, SOFT_QDMA_QUEUE_IDX, len, count, 0, out);
}

static int qdma_hook(int argc, char **argv, struct seq_buf *out)
{
	if (velmar_want_args(argc, argv, 2, 2, out))
		return -EINVAL;
	if (!strcmp(argv[2], "on")) {
		velmar_qdma_set_hook(true);
	} else if (!strcmp(argv[2], "off")) {
		velmar_qdma_set_hook(false);
	} else {
		seq_buf_printf(out, "qdma hook: 'on' or 'off', not '%s'\n",
			       argv[2]);
		return -EINVAL;
	}
	return 0;
}

static int stats(int argc, char **argv, struct seq_buf *out)
{
	struct velmar_driver_counts c;
	int i;

	if (velmar_want_args(argc, argv, 0, 0, out))
		return -EINVAL;
	velmar_drivers_counts(&c);
	for (i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		if (c.wifi[i].pkts)
			seq_buf_printf(out, "wifi %d xmit %llu %llu\n", i,
				       c.wifi[i].pkts, c.wifi[i].bytes);
	seq_buf_printf(out, "qdma xmit %llu %llu\n", c.qdma.pkts, c.qdma.bytes);
	seq_buf_printf(out, "freed %llu\n", c.module_freed);
	return 0;
}

static int skbs(int argc, char **argv, struct seq_buf *out)
{
	struct velmar_driver_counts c;

	if (velmar_want_args(argc, argv, 0, 0, out))
		return -EINVAL;
	velmar_drivers_counts(&c);
	seq_buf_printf(out, "skb live %llu freed %llu\n",
		       c.allocated - c.released - c.module_freed,
		       c.module_freed);
	return 0;
}

/* Every buffer the drivers made is back, transmitted or freed: none live. */
static int accounted(int argc, char **argv, struct seq_buf *out)
{
	struct velmar_driver_counts c;

	if (velmar_want_args(argc, argv, 0, 0, out))
		return -EINVAL;
	velmar_drivers_counts(&c);
	if (c.allocated == c.released + c.module_freed)
		seq_buf_printf(out, "every packet accounted for\n");
	else
		seq_buf_printf(
			out,
			"skb made %llu, back or sent %llu, freed %llu: %lld live\n",
			c.allocated, c.released, c.module_freed,
			(long long)(c.allocated - c.released - c.module_freed));
	return 0;
}

static int wifi_command(int argc, char **argv, struct seq_buf *out)
{
	if (velmar_want_args(argc, argv, 1, 5, out))
		return -EINVAL;
	if (!strcmp(argv[1], "alloc"))
		return wifi_alloc(argc, argv, out);
	if (!strcmp(argv[1], "recycle"))
		return wifi_recycle(argc, argv, out);
	if (!strcmp(argv[1], "rate"))
		return wifi_rate(argc, argv, out);
	if (!strcmp(argv[1], "send"))
		return wifi_send(argc, argv, out);
	seq_buf_printf(out,
		       "wifi: unknown verb '%s' (alloc, recycle, rate, send)\n",
		       argv[1]);
	return -EINVAL;
}

static int qdma_command(int argc, char **argv, struct seq_buf *out)
{
	if (velmar_want_args(argc, argv, 1, 3, out))
		return -EINVAL;
	if (!strcmp(argv[1], "send"))
		return qdma_send(argc, argv, out);
	if (!strcmp(argv[1], "hook"))
		return qdma_hook(argc, argv, out);
	seq_buf_printf(out, "qdma: unknown verb '%s' (send, hook)\n", argv[1]);
	return -EINVAL;
}

/*
 * Runs one driver command. Returns 0, -EINVAL with the reason in out, or
 * -ENOENT when it is not a driver command. Context: process.
 */
int velmar_drivers_command(int argc, char **argv, struct seq_buf *out)
{
	if (!strcmp(argv[0], "stats"))
		return stats(argc, argv, out);
	if (!strcmp(argv[0], "skbs"))
		return skbs(argc, argv, out);
	if (!strcmp(argv[0], "accounted"))
		return accounted(argc, argv, out);
	if (!strcmp(argv[0], "wifi"))
		return wifi_command(argc, argv, out);
	if (!strcmp(argv[0], "qdma"))
		return qdma_command(argc, argv, out);
	return -ENOENT;
}
