/*
 * velmar/soft_ratelimit_config: one command per write, "set <key> <value>"
 * or "get <key>", on four settings:
 *
 *   q_max_len                packets  FIFO limit, queues 0..39
 *   q_soft_qdma_max_len      packets  FIFO limit, queue 40
 *   q_update_token_interval  us       refill period, read at each timer start
 *   rate_delta               percent  margin on each configured rate
 *
 * The file only stores the number; each setting acts where it is next read.
 * Anything else (another command, an unknown, missing or overlong command or
 * key) gets "cmd error\n" in the log. The writer sees the byte count in
 * every case but the two refusals of the write convention.
 *
 * The command and key are scanned with bounded conversions into their 8- and
 * 32-byte buffers. A token too long for its buffer is refused as a whole,
 * before its truncated head or its remainder can be taken for an item.
 */
#include "control/control.h"
#include "control/write_convention.h"
#include "core/state.h"
#include "timer/bus_timer2.h"

#define CONFIG_FILE_LIMIT 64 /* bytes: a write must be shorter */
#define CONFIG_CMD_LEN	  7  /* characters of the command, at most */
#define CONFIG_KEY_LEN	  31 /* characters of the key, at most */

#define CONFIG_STR_(x) #x
#define CONFIG_STR(x)  CONFIG_STR_(x)
/* "%7s %31s %d" */
#define CONFIG_SCAN_FMT \
	"%" CONFIG_STR(CONFIG_CMD_LEN) "s %" CONFIG_STR(CONFIG_KEY_LEN) "s %d"

struct config_key {
	const char *name;
	s32 *setting;
	const char *get_fmt;
	bool (*accept)(s32 value); /* NULL: every value is stored */
};

/**
 * config_interval_max() - Longest interval, in us, whose timer load stays exact.
 *
 * The load is bus clock (MHz) x interval in 32 bits, so the product must not
 * wrap. An unknown clock (0) gives no bound from the load; the setting is
 * signed.
 *
 * Context: process (writer).
 * Return: the bound, at most S32_MAX.
 */
static u32 config_interval_max(void)
{
	u32 clock = bus_timer2_bus_clock();
	u32 max = S32_MAX;

	if (clock && U32_MAX / clock < max)
		max = U32_MAX / clock;
	return max;
}

/**
 * config_interval_accept() - May q_update_token_interval take this value?
 * @value: the written interval, us
 *
 * An interval of 0 or less would stop every refill and give a timer period
 * of 0 or a wrapped one, as would one whose load value wraps. A refusal
 * prints the accepted range.
 *
 * Context: process (writer).
 * Return: true when the value is stored.
 */
static bool config_interval_accept(s32 value)
{
	u32 max = config_interval_max();

	if (value >= 1 && (u32)value <= max)
		return true;
	printk("q_update_token_interval:%d out of range 1~%u us\n", value, max);
	return false;
}

static constexpr config_key config_keys[] = {
	{ "q_max_len", &q_max_len, "q_max_len:%d\n", NULL },
	{ "q_soft_qdma_max_len", &q_soft_qdma_max_len,
	  "q_soft_qdma_max_len:%d\n", NULL },
	{ "q_update_token_interval", &q_update_token_interval,
	  "q_token_update_interval:%d us\n", config_interval_accept },
	{ "rate_delta", &rate_delta, "rate_delta:%d%%\n", NULL },
};

/**
 * config_space() - Is @c one of the six ASCII blanks?
 * @c: the character
 *
 * Return: true for a blank.
 */
static bool config_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
	       c == '\r';
}

/**
 * config_token_len() - Length of the blank-separated token at *@pos.
 * @pos: where the scan is; moved past the token
 *
 * Return: the token's length in characters.
 */
static u32 config_token_len(const char **pos)
{
	const char *s = *pos;
	u32 len = 0;

	while (config_space(*s))
		s++;
	for (; *s && !config_space(*s); s++)
		len++;
	*pos = s;
	return len;
}

/**
 * config_tokens_fit() - Do the command and key tokens each fit their buffer whole?
 * @text: the written text
 *
 * A token too long for its buffer is refused as a whole, before its
 * truncated head or its remainder can be taken for an item.
 *
 * Return: true when both fit.
 */
static bool config_tokens_fit(const char *text)
{
	const char *pos = text;

	if (config_token_len(&pos) > CONFIG_CMD_LEN)
		return false;
	return config_token_len(&pos) <= CONFIG_KEY_LEN;
}

/**
 * config_key_find() - The setting a key names.
 * @key: the scanned key
 *
 * Return: its entry, or NULL for an unknown key.
 */
static const config_key *config_key_find(const char *key)
{
	for (const config_key &k : config_keys)
		if (!strcmp(key, k.name))
			return &k;
	return NULL;
}

/**
 * config_run() - Carry out one scanned command.
 * @cmd: "set" or "get"; anything else is an error
 * @key: the setting's key
 * @value: the value of a "set"
 *
 * Context: process (writer). Takes no lock: a setting is one word, stored
 * whole for its lock-free readers.
 */
static void config_run(const char *cmd, const char *key, s32 value)
{
	const config_key *k = config_key_find(key);

	if (k && !strcmp(cmd, "set")) {
		if (!k->accept || k->accept(value))
			WRITE_ONCE(*k->setting, value);
	} else if (k && !strcmp(cmd, "get")) {
		printk(k->get_fmt, READ_ONCE(*k->setting));
	} else {
		printk("cmd error\n");
	}
}

extern "C" {

/**
 * soft_ratelimit_config_write_proc() - Write handler of velmar/soft_ratelimit_config.
 * @buffer: the writer's text
 * @count: bytes in @buffer
 *
 * Context: process (writer); copies from user memory. Takes no lock.
 * Return: @count, or the write convention's refusal.
 */
int soft_ratelimit_config_write_proc(struct file *, const char __user *buffer,
				     unsigned long count, void *)
{
	char buf[CONFIG_FILE_LIMIT];
	char cmd[CONFIG_CMD_LEN + 1];
	char key[CONFIG_KEY_LEN + 1];
	s32 value = 0;
	int err;

	err = ctl_write_fetch(buf, sizeof(buf), buffer, count);
	if (err)
		return err;
	memset(cmd, 0, sizeof(cmd));
	memset(key, 0, sizeof(key));
	sscanf(buf, CONFIG_SCAN_FMT, cmd, key, &value);
	if (config_tokens_fit(buf))
		config_run(cmd, key, value);
	else
		printk("cmd error\n");
	return (int)count;
}
}
