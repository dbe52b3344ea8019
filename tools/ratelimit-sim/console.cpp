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

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "sim/script/completion.h"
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

// What sim::complete_word offers; host file names only where a command
// takes a host file (a capture, a plot, a report).
char **complete(const char *text, int start, int)
{
	rl_attempted_completion_over = 1;
	sim::Completion c = sim::complete_word(*g_session, words_before(start), text);
	if (c.files)
		return rl_completion_matches(text, rl_filename_completion_function);
	g_matches = c.words;
	return rl_completion_matches(text, next_match);
}

constexpr int kHistoryMax = 1000;	 // entries kept
constexpr size_t kHistoryLineMax = 4096; // bytes; longer lines in the file are skipped

// ~/.ratelimit-sim_history, or "" without a home.
std::string history_path()
{
	const char *home = std::getenv("HOME");
	return home && *home ? std::string(home) + "/.ratelimit-sim_history" : "";
}

// bytes: the most of the file read, its end: a full history of lines at
// their longest.
constexpr off_t kHistoryReadMax = off_t(kHistoryMax) * off_t(kHistoryLineMax + 1);

void history_note(bool quiet, const std::string &what, const std::string &path,
		  const std::string &why)
{
	if (!quiet)
		std::cerr << "ratelimit-sim: history not " << what << " " << path << ": " << why
			  << "\n";
}

// The history file opened to be read, or -1. Only a regular file is read:
// a FIFO would hold the prompt for ever, a device (/dev/zero) give bytes
// without end. Its end is where reading starts, kHistoryReadMax from it.
int open_history(const std::string &path, bool quiet, bool *mid_line)
{
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		if (errno != ENOENT)
			history_note(quiet, "read from", path, std::strerror(errno));
		return -1;
	}
	struct stat st {};
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		history_note(quiet, "read from", path, "it is not a regular file");
		close(fd);
		return -1;
	}
	*mid_line = st.st_size > kHistoryReadMax;
	if (*mid_line)
		lseek(fd, st.st_size - kHistoryReadMax, SEEK_SET);
	return fd;
}

// The file's last lines become the history; a line longer than
// kHistoryLineMax is skipped without being held, and so is a line the
// start of reading cut.
void load_history(const std::string &path, bool quiet)
{
	bool too_long = false;
	const int fd = open_history(path, quiet, &too_long);
	if (fd < 0)
		return;
	std::string line;
	char buf[65536];
	for (off_t total = 0; total < kHistoryReadMax;) {
		ssize_t n = read(fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		total += n;
		for (ssize_t i = 0; i < n; i++) {
			const char c = buf[i];
			if (c != '\n') {
				too_long = too_long || line.size() == kHistoryLineMax;
				if (!too_long)
					line += c;
				continue;
			}
			if (!too_long && !line.empty())
				add_history(line.c_str());
			line.clear();
			too_long = false;
		}
	}
	close(fd);
}

// The history, one line each, never written through a symbolic link, and
// only to a regular file (a FIFO without a reader is refused, not waited for).
void save_history(const std::string &path, bool quiet)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
	bool ok = fd >= 0;
	int err = errno;
	struct stat st {};
	if (ok && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
		history_note(quiet, "saved to", path, "it is not a regular file");
		close(fd);
		return;
	}
	if (ok && ftruncate(fd, 0) != 0) {
		ok = false;
		err = errno;
	}
	std::string text;
	if (HIST_ENTRY **h = history_list())
		for (; *h; h++)
			text += std::string((*h)->line) + "\n";
	for (size_t done = 0; ok && done < text.size();) {
		ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		ok = n > 0;
		err = errno;
		done += ok ? size_t(n) : 0;
	}
	if (fd >= 0 && close(fd) != 0 && ok) {
		ok = false;
		err = errno;
	}
	if (!ok)
		history_note(quiet, "saved to", path,
			     err == ELOOP ? "it is a symbolic link" :
			     err == ENXIO ? "it is not a regular file" : // a FIFO without a reader
					    std::strerror(err));
}

// Adds a line typed at the prompt, unless blank, the same as the last, or
// longer than a history line may be (the next session would skip it).
void remember(const std::string &line)
{
	if (line.find_first_not_of(" \t") == std::string::npos || line.size() > kHistoryLineMax)
		return;
	HIST_ENTRY *last = history_length > 0 ? history_get(history_base + history_length - 1) :
						nullptr;
	if (!last || line != last->line)
		add_history(line.c_str());
}

} // namespace

int run_console(sim::Session &s)
{
	g_session = &s;
	rl_readline_name = "ratelimit-sim";
	rl_attempted_completion_function = complete;
	stifle_history(kHistoryMax);
	const std::string history = history_path();
	if (!history.empty())
		load_history(history, s.options().quiet);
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
		remember(line);
		if (line == "exit" || line == "quit")
			break;
		g_interrupt = 0;
		sim::run_line(s, line, "prompt", lineno, std::cerr);
		std::cout.flush();
	}
	sigaction(SIGINT, &old, nullptr);
	if (!history.empty())
		save_history(history, s.options().quiet);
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
