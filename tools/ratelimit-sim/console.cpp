#include "console.h"

#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/kernel/proc.h"
#include "sim/script/runner.h"

namespace {

sim::Session *g_session = nullptr;  // readline's callbacks take no context
std::vector<std::string> g_matches; // candidates of the completion under way

// Set by SIGINT, read between loop turns of the command under way.
volatile std::sig_atomic_t g_interrupt = 0;
volatile std::sig_atomic_t g_at_prompt = 0;

// Ctrl-C: at the prompt, drop the line being typed and prompt again, as a
// shell does; during a command, leave a note for the command to stop at
// its next progress report.
void on_sigint(int)
{
	if (!g_at_prompt) {
		g_interrupt = 1;
		return;
	}
	// readline does not catch signals here (rl_catch_signals is 0): the
	// read is interrupted and resumes on the fresh line.
	ssize_t r = write(STDOUT_FILENO, "\n", 1);
	(void)r;
	rl_on_new_line();
	rl_replace_line("", 0);
	rl_redisplay();
}

char *next_match(const char *, int state)
{
	static size_t i;
	if (state == 0)
		i = 0;
	return i < g_matches.size() ? strdup(g_matches[i++].c_str()) : nullptr;
}

// The words of the line before `end`.
std::vector<std::string> words_before(int end)
{
	std::vector<std::string> w;
	std::string cur;
	for (int i = 0; i < end && rl_line_buffer[i]; i++) {
		char c = rl_line_buffer[i];
		if (c == ' ' || c == '\t') {
			if (!cur.empty())
				w.push_back(cur);
			cur.clear();
		} else {
			cur += c;
		}
	}
	if (!cur.empty())
		w.push_back(cur);
	return w;
}

// Command names for the first word, a command's verbs for the second,
// /proc paths for words that start with '/', nothing else (no host file
// names: scripts cannot reach them).
char **complete(const char *text, int start, int)
{
	rl_attempted_completion_over = 1;
	g_matches.clear();
	std::string t(text);
	std::vector<std::string> pool;
	std::vector<std::string> before = words_before(start);
	if (before.empty()) {
		pool = g_session->command_names();
	} else if (before.size() == 1 && (t.empty() || t[0] != '/')) {
		pool = g_session->verbs_of(before[0]);
	} else if (!t.empty() && t[0] == '/') {
		for (const std::string &p : host::proc_list())
			pool.push_back("/proc/" + p);
	}
	for (const std::string &c : pool)
		if (c.compare(0, t.size(), t) == 0)
			g_matches.push_back(c);
	return rl_completion_matches(text, next_match);
}

} // namespace

int run_console(sim::Session &s)
{
	g_session = &s;
	rl_attempted_completion_function = complete;
	rl_catch_signals = 0;
	struct sigaction sa = {}, old = {};
	sa.sa_handler = on_sigint;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, &old);
	unsigned lineno = 0;
	for (;;) {
		g_at_prompt = 1;
		char *raw = readline("ratelimit-sim> ");
		g_at_prompt = 0;
		if (!raw)
			break;
		std::string line(raw);
		std::free(raw);
		lineno++;
		if (line.find_first_not_of(" \t") != std::string::npos)
			add_history(line.c_str());
		if (line == "exit" || line == "quit")
			break;
		g_interrupt = 0;
		sim::run_line(s, line, "prompt", lineno, std::cerr);
		std::cout.flush();
	}
	sigaction(SIGINT, &old, nullptr);
	g_session = nullptr;
	return 0;
}

bool console_interrupted()
{
	if (!g_interrupt)
		return false;
	g_interrupt = 0;
	return true;
}
