// SPDX-License-Identifier: GPL-2.0
/*
 * Argument checks of the control file's commands, with the operator tool's
 * own words, so that a script's error reads the same in both worlds.
 */
#include <linux/kernel.h>
#include <linux/string.h>

#include "test_platform.h"

/* argv[0] is the command; min and max count the words after it. */
int velmar_want_args(int argc, char **argv, int min, int max,
		     struct seq_buf *o)
{
	int n = argc - 1;

	if (n < min) {
		seq_buf_printf(o, "%s: missing argument%s\n", argv[0],
			       min - n > 1 ? "s" : "");
		return -EINVAL;
	}
	if (n > max) {
		seq_buf_printf(o, "%s: unexpected argument '%s'\n", argv[0],
			       argv[max + 1]);
		return -EINVAL;
	}
	return 0;
}

/* Decimal, or hexadecimal after 0x; at most 4294967295. */
int velmar_parse_u32(const char *text, const char *what, u32 *v,
		     struct seq_buf *o)
{
	bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2];
	const char *d = hex ? text + 2 : text;
	u64 acc = 0;

	if (!*d)
		goto not_number;
	for (; *d; d++) {
		unsigned int digit;

		if (*d >= '0' && *d <= '9')
			digit = *d - '0';
		else if (hex && (*d | 0x20) >= 'a' && (*d | 0x20) <= 'f')
			digit = (*d | 0x20) - 'a' + 10;
		else
			goto not_number;
		acc = acc * (hex ? 16 : 10) + digit;
		if (acc > U32_MAX) {
			seq_buf_printf(o, "%s: '%s' does not fit in 32 bits (0 to 4294967295)\n",
				       what, text);
			return -EINVAL;
		}
	}
	*v = acc;
	return 0;
not_number:
	seq_buf_printf(o, "%s: '%s' is not an unsigned number\n", what, text);
	return -EINVAL;
}
