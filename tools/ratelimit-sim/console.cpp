#include "console.h"

#include <readline/history.h>
#include <readline/readline.h>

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

char *next_match(const char *, int state)
{
	static size_t i;
	if (state == 0)
		i = 0;
	return i < g_matches.size() ? strdup(g_matches[i++].c_str()) : nullptr;
}

// Command names for the first word, /proc paths for words that start with
// '/', nothing else (no host file names: scripts cannot reach them).
char **complete(const char *text, int start, int)
{
	rl_attempted_completion_over = 1;
	g_matches.clear();
	std::string t(text);
	std::vector<std::string> pool;
	if (start == 0) {
		pool = g_session->command_names();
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
	unsigned lineno = 0;
	while (char *raw = readline("ratelimit-sim> ")) {
		std::string line(raw);
		std::free(raw);
		lineno++;
		if (line.find_first_not_of(" \t") != std::string::npos)
			add_history(line.c_str());
		if (line == "exit" || line == "quit")
			break;
		sim::run_line(s, line, "<stdin>", lineno, std::cerr);
		std::cout.flush();
	}
	g_session = nullptr;
	return 0;
}
