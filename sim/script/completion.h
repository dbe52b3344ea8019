// What the prompt offers for Tab: command names; after a command, the
// words its usage lines in the help allow there (verbs, traffic shapes and
// capture options, plot forms...), so Tab and the help cannot differ;
// /proc paths; the configuration file's keys; and host file names where a
// command takes a host file (a capture, a plot, a report).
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
