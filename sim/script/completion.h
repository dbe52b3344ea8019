// What the prompt offers for Tab: command names, a command's verbs, /proc
// paths, the configuration file's keys, traffic shapes and options, plot
// forms, and host file names where a command takes a host file (a capture,
// a plot, a report).
#pragma once
#include <string>
#include <vector>

#include "sim/script/session.h"

namespace sim {

struct Completion {
	std::vector<std::string> words; // candidates that start with the text
	bool files = false;		// host file names fit here too
};

// Candidates for `text`, the word under the cursor, after the words
// `before` it on the line.
Completion complete_word(const Session &s, const std::vector<std::string> &before,
			 const std::string &text);

} // namespace sim
