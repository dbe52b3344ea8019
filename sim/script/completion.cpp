/*
 * Works out the Tab candidates for a word from its position on the line. complete_word asks
 * by_command, which hands the later words of a traffic line to traffic_word; both return
 * candidates unfiltered, and an empty Completion where there is nothing to offer. complete_word
 * may then put /proc paths in their place, and filters by prefix last.
 */
#include "sim/script/completion.h"

#include <algorithm>

#include "host/kernel/proc.h"

namespace sim {
namespace {

const std::vector<std::string> kConfigKeys = { "q_max_len", "q_soft_qdma_max_len",
					       "q_update_token_interval", "rate_delta" };
const std::vector<std::string> kShapes = { "poisson", "onoff" };
const std::vector<std::string> kCaptureOptions = { "loop", "speed" };
const std::vector<std::string> kPlotForms = { "throughput", "delay", "backlog" };

// traffic wifi IDX ... / traffic qdma ...: what may come at this word.
Completion traffic_word(const std::vector<std::string> &before)
{
	if (before.size() < 2 || (before[1] != "wifi" && before[1] != "qdma"))
		return {};
	// The words after the queue: [traffic, wifi, IDX] or [traffic, qdma].
	size_t q = before[1] == "wifi" ? 3 : 2;
	if (before.size() < q)
		return {};
	std::vector<std::string> rest(before.begin() + long(q), before.end());
	if (rest.empty())
		return { { "pcap" }, false }; // or a RATE
	if (rest[0] == "pcap") {
		if (rest.size() == 1)
			return { {}, true };
		// The word after speed is its value, which cannot be guessed.
		if (rest.back() == "speed")
			return {};
		// Options already typed are not offered again. The search starts after the capture's name,
		// so a file called loop does not hide the option.
		std::vector<std::string> opts;
		for (const std::string &o : kCaptureOptions)
			if (std::find(rest.begin() + 2, rest.end(), o) == rest.end())
				opts.push_back(o);
		return { opts, false };
	}
	return rest.size() == 2 ? Completion{ kShapes, false } : Completion{};
}

Completion by_command(const Session &s, const std::vector<std::string> &before)
{
	const std::string &cmd = before[0];
	if (cmd == "echo" && before.size() == 1)
		return { { "set", "get" }, false };
	if (cmd == "echo" && before.size() == 2 && (before[1] == "set" || before[1] == "get"))
		return { kConfigKeys, false };
	if (cmd == "traffic" && before.size() >= 2)
		return traffic_word(before);
	if (cmd == "plot")
		return before.size() == 1 ? Completion{ {}, true } :
		       before.size() == 2 ? Completion{ kPlotForms, false } :
					    Completion{};
	if (cmd == "report")
		return before.size() == 1 ? Completion{ { "--json" }, false } :
		       before.size() == 2 && before[1] == "--json" ? Completion{ {}, true } :
								     Completion{};
	// Commands without a rule of their own end up here, and so does traffic while its first
	// argument is being typed.
	if (before.size() == 1)
		return { s.verbs_of(cmd), false };
	return {};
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
	// Where a host file is expected, a leading slash may start an absolute host path, so the /proc
	// list must not replace it.
	if (!c.files && (redirect || (!text.empty() && text[0] == '/'))) {
		c.words.clear();
		for (const std::string &p : host::proc_list())
			c.words.push_back("/proc/" + p);
	}
	std::vector<std::string> match;
	for (const std::string &w : c.words)
		if (w.compare(0, text.size(), text) == 0)
			match.push_back(w);
	c.words = match;
	return c;
}

} // namespace sim
