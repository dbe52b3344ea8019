/*
 * Answers Tab in two steps: it gathers the words that fit the position on the line, then keeps
 * those that begin with the typed text.
 */
#include "sim/script/completion.h"

#include <algorithm>

#include "host/kernel/proc.h"

namespace sim {
namespace {

const std::vector<std::string> kConfigKeys = { "q_max_len", "q_soft_qdma_max_len",
					       "q_update_token_interval", "rate_delta" };

// The words the help's usage lines allow there, and for echo the
// configuration file's commands and keys.
Completion by_command(const Session &s, const std::vector<std::string> &before)
{
	const std::string &cmd = before[0];
	if (cmd == "echo" && before.size() == 1)
		return { { "set", "get" }, false };
	if (cmd == "echo" && before.size() == 2 && (before[1] == "set" || before[1] == "get"))
		return { kConfigKeys, false };
	// Past its key, echo offers no words of its own; after > or >> complete_word fills in the
	// /proc paths.
	if (cmd == "echo")
		return {};
	Session::NextWords n = s.next_words(before);
	return { n.words, n.file };
}

} // namespace

Completion complete_word(const Session &s, const std::vector<std::string> &before,
			 const std::string &text)
{
	Completion c;
	if (before.empty())
		c.words = s.command_names();
	else
		c = by_command(s, before);
	const bool redirect = !before.empty() && (before.back() == ">" || before.back() == ">>");
	// Where a host file fits, the /proc paths stay out, since a host path may begin with a slash
	// too.
	if (!c.files && (redirect || (!text.empty() && text[0] == '/'))) {
		c.words.clear();
		for (const std::string &p : host::proc_list())
			c.words.push_back("/proc/" + p);
	}
	std::vector<std::string> match;
	// An empty text matches every word.
	for (const std::string &w : c.words)
		if (w.compare(0, text.size(), text) == 0)
			match.push_back(w);
	c.words = match;
	return c;
}

} // namespace sim
