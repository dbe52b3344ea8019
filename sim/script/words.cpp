/*
 * Splits one script line in a single pass, character by character, into words and an optional
 * redirection. Characters collect in an open word until a blank, a '>' or the end of the line
 * closes it through end_word(). That method files the word either as the redirection's target or
 * as the next argument, depending on whether a '>' is still waiting for its file name. Unsupported
 * shell syntax throws ScriptError at the point where it is met.
 */
#include "sim/script/words.h"

#include <cctype>

#include "sim/script/error.h"

namespace sim {
namespace {

bool blank(char c)
{
	return c == ' ' || c == '\t' || c == '\r';
}

// Characters a shell gives a meaning we do not model.
const char *unsupported(char c)
{
	switch (c) {
	case '$': return "variables ('$')";
	case '`': return "command substitution ('`')";
	case '|': return "pipes ('|')";
	case ';': return "command lists (';')";
	case '&': return "background jobs ('&')";
	case '<': return "input redirection ('<')";
	case '(':
	case ')': return "subshells ('(' and ')')";
	default: return nullptr;
	}
}

class Splitter {
public:
	explicit Splitter(const std::string &line)
		: s_(line)
	{
	}

	CommandLine run()
	{
		while (i_ < s_.size()) {
			char c = s_[i_];
			if (blank(c)) {
				end_word();
				i_++;
			} else if (c == '#' && !in_word_) {
				break;
			} else if (c == '>') {
				redirect();
			} else if (c == '\'') {
				single_quoted();
			} else if (c == '"') {
				double_quoted();
			} else if (c == '\\') {
				if (i_ + 1 >= s_.size())
					throw ScriptError("line ends in a backslash");
				add(s_[i_ + 1]);
				i_ += 2;
			} else if (const char *what = unsupported(c)) {
				throw ScriptError(std::string(what) + " are not supported");
			} else {
				add(c);
				i_++;
			}
		}
		// The last word may have no blank after it. It must be closed before the check below,
		// since closing it is what satisfies a pending '>'.
		end_word();
		if (want_target_)
			throw ScriptError("missing file name after '>'");
		return out_;
	}

private:
	void add(char c)
	{
		word_ += c;
		in_word_ = true;
	}

	void end_word()
	{
		// The flag decides, not whether word_ is empty: '' still makes an empty argument, while a
		// run of blanks makes none.
		if (!in_word_)
			return;
		if (want_target_) {
			out_.redirect->target = word_;
			want_target_ = false;
		} else {
			out_.words.push_back(word_);
		}
		word_.clear();
		in_word_ = false;
		quoted_ = false;
	}

	void redirect()
	{
		// "echo 1>f" redirects descriptor 1 in a shell: refuse it rather
		// than write something other than the operator meant.
		if (in_word_ && !quoted_ && !want_target_ &&
		    word_.find_first_not_of("0123456789") == std::string::npos)
			throw ScriptError("redirecting descriptor " + word_ +
					  " is not supported (put a blank before '>')");
		// Closes a word that touches the '>', so "echo a>f" still passes "a" as an argument.
		end_word();
		if (out_.redirect || want_target_)
			throw ScriptError("only one '>' per line");
		out_.redirect = Redirect{};
		i_++;
		if (i_ < s_.size() && s_[i_] == '>') {
			out_.redirect->append = true;
			i_++;
		}
		want_target_ = true;
	}

	void single_quoted()
	{
		size_t close = s_.find('\'', i_ + 1);
		if (close == std::string::npos)
			throw ScriptError("unterminated single quote");
		// Appends to the open word, so quoted and bare pieces join: a'b c'd becomes the one word
		// "ab cd".
		word_.append(s_, i_ + 1, close - i_ - 1);
		in_word_ = quoted_ = true;
		i_ = close + 1;
	}

	void double_quoted()
	{
		in_word_ = quoted_ = true;
		for (i_++; i_ < s_.size(); i_++) {
			char c = s_[i_];
			if (c == '"') {
				i_++;
				return;
			}
			if (c == '$' || c == '`')
				throw ScriptError(std::string(unsupported(c)) +
						  " are not supported");
			if (c == '\\' && i_ + 1 < s_.size()) {
				char n = s_[i_ + 1];
				if (n == '"' || n == '\\' || n == '$' || n == '`') {
					word_ += n;
					// Steps over the backslash; the loop's own increment then passes the escaped
					// character. Before any other character the backslash is kept, so "\n" stays
					// two characters.
					i_++;
					continue;
				}
			}
			word_ += c;
		}
		throw ScriptError("unterminated double quote");
	}

	// Refers to the caller's string, which must outlive the Splitter.
	const std::string &s_;
	size_t i_ = 0;
	std::string word_;
	bool in_word_ = false;
	bool quoted_ = false;
	bool want_target_ = false;
	CommandLine out_;
};

} // namespace

CommandLine split_line(const std::string &line)
{
	return Splitter(line).run();
}

} // namespace sim
