// The interactive prompt, driven through a pseudo-terminal as a person
// would: its messages name the prompt, Tab completes, and the history is
// kept in ~/.ratelimit-sim_history across sessions.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/concurrency.h"

namespace {

class Prompt : public ::testing::Test {
protected:
	void SetUp() override
	{
		int m, t;
		// Tried once up front so that a machine without pseudo-terminals skips the test; the pair
		// itself is closed at once, as type() opens its own.
		if (openpty(&m, &t, nullptr, nullptr, nullptr) != 0)
			GTEST_SKIP()
				<< "no pseudo-terminal on this machine: " << std::strerror(errno);
		close(m);
		close(t);
		// The process id and test name keep tests that run in parallel out of each other's
		// directories.
		home = std::filesystem::temp_directory_path() /
		       ("prompt-" + std::to_string(getpid()) + "-" +
			::testing::UnitTest::GetInstance()->current_test_info()->name());
		std::filesystem::remove_all(home);
		std::filesystem::create_directories(home);
	}
	void TearDown() override { std::filesystem::remove_all(home); }

	// Runs the tool at a terminal, typing each of `lines` at its prompt,
	// until it exits; returns what the terminal showed (standard output
	// and error).
	std::string type(const std::vector<std::string> &lines)
	{
		int master;
		pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
		if (pid == 0) {
			setenv("HOME", home.c_str(), 1);
			setenv("TERM", "dumb", 1);
			setenv("INPUTRC", "/dev/null", 1);
			execl(VELMAR_TOOL, VELMAR_TOOL, static_cast<char *>(nullptr));
			_exit(127);
		}
		EXPECT_GT(pid, 0);
		std::string shown;
		size_t next = 0;
		// The tool's exit ends it; so does the liveness bound passing with
		// no output (a tool that hangs, far beyond a slow start on a busy
		// machine), which kills it and fails.
		using Clock = std::chrono::steady_clock;
		auto quiet_until = Clock::now() + velmar_test::liveness();
		bool idle = false;
		for (;;) {
			if (Clock::now() >= quiet_until) {
				idle = true;
				break;
			}
			if (next < lines.size() && count(shown, kPrompt) > next) {
				ssize_t n = write(master, lines[next].data(), lines[next].size());
				EXPECT_EQ(n, ssize_t(lines[next].size()));
				next++;
			}
			pollfd p{ master, POLLIN, 0 };
			if (poll(&p, 1, 100) <= 0)
				continue;
			char buf[4096];
			ssize_t n = read(master, buf, sizeof buf);
			if (n <= 0)
				break; // the tool exited
			shown.append(buf, size_t(n));
			quiet_until = Clock::now() + velmar_test::liveness();
		}
		if (idle) {
			ADD_FAILURE() << "the tool showed nothing for "
				      << velmar_test::liveness().count() << " s; typed " << next
				      << " of " << lines.size() << " lines; shown:\n"
				      << shown;
			kill(pid, SIGKILL);
		}
		close(master);
		int status = 0;
		waitpid(pid, &status, 0);
		exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		return shown;
	}

	static size_t count(const std::string &s, const std::string &what)
	{
		size_t n = 0;
		for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
			n++;
		return n;
	}

	static constexpr const char *kPrompt = "ratelimit-sim> ";

	// A missing file reads as an empty string.
	std::string history_file() const
	{
		std::ifstream in(home / ".ratelimit-sim_history");
		return std::string(std::istreambuf_iterator<char>(in), {});
	}

	std::filesystem::path home;
	int exit_status = -1;
};

// A control key sends its letter's place in the alphabet: D is 4, end of input on an empty line,
// and P is 16, one line back in the history. Tab is 9, and Enter is the \r in the typed lines.
constexpr char kCtrlD = 4, kCtrlP = 16, kTab = 9;

TEST_F(Prompt, MessagesNameThePromptAndTabCompletes)
{
	// The typed text has no space between the Tab and stop, so "traffic stop" can only appear if
	// completion adds the space as well.
	std::string shown =
		type({ "frob\r", std::string("tra") + kTab + "stop\r", std::string(1, kCtrlD) });

	EXPECT_EQ(exit_status, 0) << shown;
	EXPECT_NE(shown.find("prompt:1: unknown command 'frob'"), std::string::npos) << shown;
	EXPECT_EQ(shown.find("<stdin>"), std::string::npos) << shown;
	EXPECT_NE(shown.find("traffic stop"), std::string::npos)
		<< "Tab completed the command: " << shown;
	EXPECT_EQ(shown.find("prompt:2:"), std::string::npos) << shown;
}

TEST_F(Prompt, KeepsItsHistoryAcrossSessions)
{
	type({ "skbs\r", "frob\r", "frob\r", std::string(1, kCtrlD) });
	ASSERT_EQ(exit_status, 0);
	EXPECT_EQ(history_file(), "skbs\nfrob\n") << "each line once, in order";
	EXPECT_EQ(std::filesystem::status(home / ".ratelimit-sim_history").permissions() &
			  std::filesystem::perms::group_read,
		  std::filesystem::perms::none)
		<< "only its owner reads it";

	// Two lines back is the first session's skbs.
	std::string shown =
		type({ std::string(1, kCtrlP) + kCtrlP + "\r", std::string(1, kCtrlD) });

	EXPECT_NE(shown.find("skb live 0 freed 0"), std::string::npos) << shown;
	// Only a repeat of the line just before is dropped: frob typed twice was kept once, but skbs
	// comes back because frob stands between.
	EXPECT_EQ(history_file(), "skbs\nfrob\nskbs\n");
}

TEST_F(Prompt, SkipsAHistoryLineLongerThanItsBound)
{
	// 4097 characters between two short lines: if the long one were loaded, two steps back would
	// land on it instead of skbs.
	std::ofstream(home / ".ratelimit-sim_history") << "skbs\n"
						       << std::string(4097, 'x') << "\nstats\n";

	// One line back is stats, two lines back skbs: the long line is not there.
	std::string shown =
		type({ std::string(1, kCtrlP) + kCtrlP + "\r", std::string(1, kCtrlD) });

	EXPECT_NE(shown.find("skb live 0 freed 0"), std::string::npos) << shown;
	// The long line is gone from the file too, while the short lines on both sides of it stay in
	// order.
	EXPECT_EQ(history_file(), "skbs\nstats\nskbs\n");
}

// Only the end of a history file is read, its last 1000 lines at their
// longest: a file of 4 GiB of zero bytes, then one line, gives that line.
TEST_F(Prompt, ReadsOnlyTheEndOfAHugeHistory)
{
	const std::filesystem::path history = home / ".ratelimit-sim_history";
	std::ofstream(history).close();
	std::filesystem::resize_file(history, uint64_t(4) << 30); // sparse
	std::ofstream(history, std::ios::app) << "\nskbs\n";

	std::string shown = type({ std::string(1, kCtrlP) + "\r", std::string(1, kCtrlD) });

	EXPECT_EQ(exit_status, 0) << shown;
	EXPECT_NE(shown.find("skb live 0 freed 0"), std::string::npos) << shown;
}

TEST_F(Prompt, NeverWritesItsHistoryThroughASymbolicLink)
{
	std::filesystem::path target = home / "elsewhere";
	std::ofstream(target) << "kept\n";
	std::filesystem::create_symlink(target, home / ".ratelimit-sim_history");

	std::string shown = type({ "skbs\r", std::string(1, kCtrlD) });

	// Failing to save the history is only reported; the session still ends with status 0.
	EXPECT_EQ(exit_status, 0) << shown;
	EXPECT_NE(shown.find("history not saved to " + (home / ".ratelimit-sim_history").string() +
			     ": it is a symbolic link"),
		  std::string::npos)
		<< shown;
	std::ifstream in(target);
	EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

// A history that is no regular file is neither read nor written: a FIFO
// held the prompt before it came, /dev/zero was read without end.
struct OddHistory {
	const char *name;
	void (*make)(const std::filesystem::path &history);
	const char *saved; // why it is not saved
};

void PrintTo(const OddHistory &c, std::ostream *os)
{
	*os << c.name;
}

class PromptOddHistory
	: public Prompt
	, public ::testing::WithParamInterface<OddHistory> {};

TEST_P(PromptOddHistory, IsLeftAloneAndThePromptComes)
{
	const OddHistory &c = GetParam();
	const std::filesystem::path history = home / ".ratelimit-sim_history";
	c.make(history);

	std::string shown = type({ "skbs\r", std::string(1, kCtrlD) });

	EXPECT_EQ(exit_status, 0) << shown;
	EXPECT_NE(shown.find("skb live 0 freed 0"), std::string::npos) << shown;
	EXPECT_NE(shown.find("history not read from " + history.string() +
			     ": it is not a regular file"),
		  std::string::npos)
		<< shown;
	EXPECT_NE(shown.find("history not saved to " + history.string() + ": " + c.saved),
		  std::string::npos)
		<< shown;
}

INSTANTIATE_TEST_SUITE_P(Files, PromptOddHistory,
			 ::testing::Values(OddHistory{ "Fifo",
						       [](const std::filesystem::path &h) {
							       ASSERT_EQ(mkfifo(h.c_str(), 0600),
									 0);
						       },
						       "it is not a regular file" },
					   OddHistory{ "LinkToDevZero",
						       [](const std::filesystem::path &h) {
							       std::filesystem::create_symlink(
								       "/dev/zero", h);
						       },
						       "it is a symbolic link" }),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
