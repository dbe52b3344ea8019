// SPDX-License-Identifier: GPL-2.0
/*
 * Argument checks of the control file's commands, with the operator tool's
 * own words, so that a script's error reads the same in both worlds.
 */
#include <linux/kernel.h>
#include <linux/string.h>

#include "test_platform.h"

/*
 * The forms of each command, as the operator tool's help gives them; a
 * usage error names them as the tool does. The last three are the test
 * kernel's own.
 */
static const char *const forms[] = {
	"chip CODE [select 0xS] [clkcfg 0xV] [busdiv 0xV]",
	"fault irq-busy",
	"fault proc N",
	"fault copy",
	"wifi alloc COUNT",
	"wifi recycle FIRST COUNT",
	"wifi rate IDX KBPS",
	"wifi send IDX LEN [COUNT [MARK]]",
	"qdma send LEN [COUNT]",
	"qdma hook on|off",
	"stats",
	"skbs",
	"regs",
	"tick [N]",
	"irq [N]",
	"realtime on|off",
	"realtime wait IDX PKTS",
	"flood wifi IDX LEN COUNT",
	"flood qdma LEN COUNT",
	"flood wait",
	"accounted",
};

/* Does the form begin with the words w, followed by a blank or its end? */
static bool form_starts(const char *form, const char *w0, const char *w1)
{
	size_t n0 = strlen(w0), n1 = w1 ? strlen(w1) : 0;

	if (strncmp(form, w0, n0))
		return false;
	form += n0;
	if (w1) {
		if (*form != ' ' || strncmp(form + 1, w1, n1))
			return false;
		form += 1 + n1;
	}
	return *form == ' ' || *form == '\0';
}

/*
 * The forms of argv[0] whose verb is argv[1], or all of argv[0]'s when none
 * is (or there is no verb), joined by " | "; argv[0] alone when it has none.
 */
static void print_usage(int argc, char **argv, struct seq_buf *o)
{
	const char *verb = argc > 1 ? argv[1] : NULL;
	bool any = false, first = true;
	size_t i;

	for (i = 0; verb && i < ARRAY_SIZE(forms); i++)
		any |= form_starts(forms[i], argv[0], verb);
	seq_buf_printf(o, " (usage: ");
	for (i = 0; i < ARRAY_SIZE(forms); i++) {
		if (!form_starts(forms[i], argv[0], any ? verb : NULL))
			continue;
		seq_buf_printf(o, "%s%s", first ? "" : " | ", forms[i]);
		first = false;
	}
	if (first)
		seq_buf_printf(o, "%s", argv[0]);
	seq_buf_printf(o, ")");
}

/* argv[0] is the command; min and max count the words after it. */
int velmar_want_args(int argc, char **argv, int min, int max, struct seq_buf *o)
{
	int n = argc - 1;

	if (n < min) {
		seq_buf_printf(o, "%s: missing argument%s", argv[0],
			       min - n > 1 ? "s" : "");
		print_usage(argc, argv, o);
		seq_buf_printf(o, "\n");
		return -EINVAL;
	}
	if (n > max) {
		seq_buf_printf(o, "%s: unexpected argument '%s'", argv[0],
			       argv[max + 1]);
		print_usage(argc, argv, o);
		seq_buf_printf(o, "\n");
		return -EINVAL;
	}
	return 0;
}

/* Decimal, or hexadecimal after 0x; at most 4294967295. */
int velmar_parse_u32(const char *text, const char *what, u32 *v,
		     struct seq_buf *o)
{
	bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
		   text[2];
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
			seq_buf_printf(
				o,
				"%s: '%s' does not fit in 32 bits (0 to 4294967295)\n",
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
