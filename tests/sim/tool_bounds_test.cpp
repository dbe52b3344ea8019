// Bad input to the ratelimit-sim command, each case found by trying it: the
// command must refuse it with a clear error and exit status 2, promptly,
// without echoing the input back whole, and without writing through a
// symbolic link. Each case runs the built tool as a separate process with a
// watchdog: a hang or a read without bound shows as a kill.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/concurrency.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// A refusal takes well under a second; a command still running after the
// liveness bound is taken for hung, however busy the machine.
using velmar_test::liveness;
constexpr size_t kStderrMax = 2048;		// bytes: an error, not the input echoed back
constexpr const char *kPrecious = "precious\n"; // what the symbolic links point at

struct BadInput {
	const char *name;
	std::vector<std::string> args; // after the tool's name; "{dir}" is the case's directory
	std::string script;	       // standard input; "{big:N}" is N bytes without a newline
	const char *error;	       // a fragment standard error must hold
	const char *absent = nullptr;  // a fragment it must not hold
	std::vector<std::string> left_absent = {}; // files it must not leave behind ("{dir}/...")
};

void PrintTo(const BadInput &c, std::ostream *os)
{
	*os << c.name;
}

struct Outcome {
	int status = -1; // exit status; -1: killed by the watchdog or a signal
	std::string err;
	off_t consumed = 0; // bytes of standard input read
};

constexpr off_t kReadMax =
	1 << 20; // bytes: a line's limit and a buffer, read at most from a line without end

std::string read_file(const fs::path &p)
{
	std::ifstream f(p, std::ios::binary);
	std::ostringstream o;
	o << f.rdbuf();
	return o.str();
}

class ToolRefuses : public ::testing::TestWithParam<BadInput> {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/velmar-bounds-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
		std::ofstream(dir / "target") << kPrecious;
		fs::create_symlink(dir / "target", dir / "link.svg");
		fs::create_symlink(dir / "target", dir / "link.json");
		fs::create_symlink(dir / "target", dir / "link.png");
		ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0); // no writer will come
	}
	void TearDown() override { fs::remove_all(dir); }

	std::string expand(std::string s) const
	{
		for (size_t at; (at = s.find("{dir}")) != std::string::npos;)
			s.replace(at, 5, dir.string());
		return s;
	}

	// The script as a file: "{big:N}" becomes a sparse file of N zero bytes.
	fs::path input_file(const std::string &script) const
	{
		fs::path in = dir / "stdin";
		if (script.rfind("{big:", 0) == 0) {
			int fd = open(in.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
			EXPECT_GE(fd, 0);
			EXPECT_EQ(ftruncate(fd, std::stoll(script.substr(5))), 0);
			close(fd);
		} else {
			std::ofstream(in) << expand(script);
		}
		return in;
	}

	// Starts the command of `c` with `in_fd` as its standard input and its
	// standard error in dir/stderr.
	pid_t start(const BadInput &c, int in_fd)
	{
		std::vector<std::string> args{ VELMAR_TOOL, "--quiet" };
		if (!c.args.empty() && c.args[0] == "bridge")
			args.pop_back(); // the bridge has its own options
		for (const std::string &a : c.args)
			args.push_back(expand(a));
		std::vector<char *> argv;
		for (std::string &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO);
		posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, (dir / "stdout").c_str(),
						 O_WRONLY | O_CREAT | O_TRUNC, 0600);
		posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, (dir / "stderr").c_str(),
						 O_WRONLY | O_CREAT | O_TRUNC, 0600);
		pid_t pid = -1;
		int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&fa);
		EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
		return rc == 0 ? pid : -1;
	}

	// Waits for `pid`, killing it at the watchdog's deadline.
	Outcome finish(pid_t pid)
	{
		Outcome o;
		if (pid < 0)
			return o;
		const auto deadline = std::chrono::steady_clock::now() + liveness();
		int st = 0;
		while (waitpid(pid, &st, WNOHANG) == 0) {
			if (std::chrono::steady_clock::now() > deadline) {
				kill(pid, SIGKILL);
				waitpid(pid, &st, 0);
				ADD_FAILURE() << "still running after " << liveness().count()
					      << " s: killed";
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
		o.err = read_file(dir / "stderr");
		return o;
	}

	Outcome run(const BadInput &c)
	{
		// Standard input shares our open file: its offset tells how much
		// the command read.
		int in_fd = open(input_file(c.script).c_str(), O_RDONLY | O_CLOEXEC);
		EXPECT_GE(in_fd, 0);
		Outcome o = finish(start(c, in_fd));
		o.consumed = lseek(in_fd, 0, SEEK_CUR);
		close(in_fd);
		return o;
	}

	fs::path dir;
};

TEST_P(ToolRefuses, WithAClearErrorAndStatus2)
{
	const BadInput &c = GetParam();

	Outcome o = run(c);

	EXPECT_EQ(o.status, 2) << o.err.substr(0, kStderrMax);
	EXPECT_NE(o.err.find(expand(c.error)), std::string::npos) << o.err.substr(0, kStderrMax);
	EXPECT_LE(o.err.size(), kStderrMax) << "standard error holds " << o.err.size() << " bytes";
	if (c.absent) {
		EXPECT_EQ(o.err.find(c.absent), std::string::npos) << o.err.substr(0, kStderrMax);
	}
	EXPECT_EQ(read_file(dir / "target"), kPrecious) << "a symbolic link's target was written";
	for (const std::string &f : c.left_absent)
		EXPECT_FALSE(fs::exists(expand(f))) << "left behind: " << expand(f);
	EXPECT_LE(o.consumed, kReadMax) << "read " << o.consumed << " bytes of standard input";
}

// All of `bytes` into `fd`, which blocks while the reader is behind.
bool write_all(int fd, const std::string &bytes)
{
	for (size_t done = 0; done < bytes.size();) {
		ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
		if (n <= 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

// The TAP device `name`, attached to (and made if absent), or -1.
int host_tap_open(const std::string &name)
{
	int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
	struct ifreq ifr {};
	ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
	name.copy(ifr.ifr_name, IFNAMSIZ - 1);
	if (fd >= 0 && ioctl(fd, TUNSETIFF, &ifr) != 0) {
		close(fd);
		fd = -1;
	}
	return fd;
}

// Did the bridge stop at its start for want of TAP devices?
bool no_tap_devices(const Outcome &o)
{
	return o.status == 2 && (o.err.find("/dev/net/tun") != std::string::npos ||
				 o.err.find("TAP device") != std::string::npos);
}

// Two TAP device names of this test process, `tag` (3 bytes) among them.
std::pair<std::string, std::string> tap_names(const std::string &tag)
{
	std::string a = "v" + tag + std::to_string(getpid() % 100000) + "a", b = a;
	b.back() = 'b';
	return { a, b };
}

// The bridge's console, fed through a pipe: a line of 1 MB whose end has
// not come yet is refused as soon as it passes the limit, and the rest of
// it is dropped as it comes; then an unknown command of 60000 bytes is
// quoted cut short. The bridge goes on and quits on the last line. Needs
// TAP devices: skipped where the machine has none.
TEST_F(ToolRefuses, BridgeConsoleCutsLongLines)
{
	const auto [a, b] = tap_names("bnd");
	// Its own end (-t) comes before the watchdog's.
	const std::string end_s = std::to_string(liveness().count() * 5 / 6);
	BadInput c{ "BridgeConsole", { "bridge", a, b, "-q", "-t", end_s }, "", "" };
	const std::string too_long =
		"bridge: the line is longer than 65536 bytes, the longest a command may be\n";
	int p[2];
	ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
	signal(SIGPIPE, SIG_IGN);
	pid_t pid = start(c, p[0]);
	close(p[0]);

	// The pipe holds 64 KiB, so once the write has returned the bridge has
	// read far past the limit: the refusal is due, whenever it is printed,
	// and the line's end is held back until it is there (or the bridge has
	// gone, or the watchdog's time has passed).
	bool wrote = write_all(p[1], std::string(1'000'000, 'x'));
	bool refused_early = false;
	auto gone = [pid] {
		siginfo_t si{};
		const int flags = WEXITED | WNOHANG | WNOWAIT;
		return waitid(P_PID, static_cast<id_t>(pid), &si, flags) == 0 && si.si_pid == pid;
	};
	for (auto until = std::chrono::steady_clock::now() + liveness();
	     wrote && !refused_early && !gone() && std::chrono::steady_clock::now() < until;
	     std::this_thread::sleep_for(std::chrono::milliseconds(10)))
		refused_early = read_file(dir / "stderr").find(too_long) != std::string::npos;
	std::string rest(1, '\n'); // the long line's end, the unknown command, quit
	rest.append(60000, 'y').append("\nquit\n");
	write_all(p[1], rest);
	close(p[1]);
	Outcome o = finish(pid);

	if (no_tap_devices(o))
		GTEST_SKIP() << "no TAP devices here: " << o.err;
	EXPECT_EQ(o.status, 0) << o.err.substr(0, kStderrMax);
	EXPECT_TRUE(refused_early)
		<< "the line was not refused before its end came (held back " << liveness().count()
		<< " s at most, or until the bridge ended)";
	EXPECT_NE(o.err.find(too_long), std::string::npos) << o.err.substr(0, kStderrMax);
	EXPECT_NE(o.err.find("bridge: unknown command: " + std::string(40, 'y') +
			     "... ('help' lists them)\n"),
		  std::string::npos)
		<< o.err.substr(0, kStderrMax);
	EXPECT_LE(o.err.size(), kStderrMax) << "standard error holds " << o.err.size() << " bytes";
}

// --keep-taps keeps the devices of a bridge that started, and none of one
// whose start failed: port A is made, port B's name is refused, and port A
// must be gone once the bridge has exited. Needs root for TAP devices.
TEST_F(ToolRefuses, BridgeKeepsNoTapOfAFailedStart)
{
	if (geteuid() != 0 || access("/dev/net/tun", R_OK | W_OK) != 0)
		GTEST_SKIP() << "TAP devices take root and /dev/net/tun";
	const std::string a = tap_names("kep").first;
	BadInput c{ "KeepTaps", { "bridge", a, "tap/B", "-q", "--keep-taps", "-t", "1" }, "", "" };

	Outcome o = run(c);
	const bool kept = if_nametoindex(a.c_str()) != 0;
	if (kept) { // let it go, for the next run
		int fd = host_tap_open(a);
		if (fd >= 0) {
			ioctl(fd, TUNSETPERSIST, 0);
			close(fd);
		}
	}

	EXPECT_EQ(o.status, 2) << o.err.substr(0, kStderrMax);
	EXPECT_NE(o.err.find("not a valid interface name: 'tap/B'"), std::string::npos)
		<< o.err.substr(0, kStderrMax);
	EXPECT_FALSE(kept) << a << " outlived the failed start";
}

// With --json-lines every line of standard output is JSON, whatever bytes
// a console line and its output hold: those that are not UTF-8 become
// U+FFFD (the bridge ended on an uncaught exception before).
TEST_F(ToolRefuses, BridgeJsonLinesStayJsonWhateverBytesComeIn)
{
	const auto [a, b] = tap_names("jsn");
	BadInput c{ "BridgeJsonLines",
		    { "bridge", a, b, "-q", "--json-lines", "-t", "50" },
		    "echo A\xff\xfe"
		    "B\nquit\n",
		    "" };

	Outcome o = run(c);

	if (no_tap_devices(o))
		GTEST_SKIP() << "no TAP devices here: " << o.err;
	EXPECT_EQ(o.status, 0) << o.err.substr(0, kStderrMax);
	std::istringstream out(read_file(dir / "stdout"));
	bool echoed = false, summary = false;
	for (std::string line; std::getline(out, line);) {
		nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
		ASSERT_FALSE(j.is_discarded()) << "not JSON: " << line;
		if (j.value("type", "") == "output") {
			EXPECT_EQ(j.value("command", ""), "echo A\uFFFD\uFFFDB");
			EXPECT_EQ(j.value("output", ""), "A\uFFFD\uFFFDB\n");
			echoed = true;
		}
		summary = summary || j.value("type", "") == "summary";
	}
	EXPECT_TRUE(echoed) << read_file(dir / "stdout");
	EXPECT_TRUE(summary) << read_file(dir / "stdout");
}

const std::string kQueue = "insmod\nwifi alloc 1\n";

INSTANTIATE_TEST_SUITE_P(
	Cases, ToolRefuses,
	::testing::Values(
		BadInput{
			"SourceRateAboveWhatARunCanDo",
			{},
			kQueue + "traffic wifi 0 18446744073709551615bps 1\nrun 1ns\n",
			"<stdin>:3: traffic RATE: 18446744073709551615 bit/s is more than 100Gbps" },
		BadInput{
			"SourcePacketsPerSecond",
			{},
			kQueue + "traffic wifi 0 100Gbps 1\nrun 1ns\n",
			"<stdin>:3: traffic: 1-byte packets at this RATE are 12500000000 a second; a source sends at most "
			"100000000" },
		BadInput{
			"OnPeriodShorterThanAPacket",
			{},
			kQueue + "traffic wifi 0 10Mbps 1500 onoff 1ns 0s\nrun 1s\n",
			"<stdin>:3: traffic onoff ON: 1ns is shorter than one 1500-byte packet at the rate (1200us)" },
		BadInput{ "OnPeriodBeyondItsBound",
			  {},
			  kQueue + "traffic wifi 0 10Mbps 1500 onoff 1s 1000001s\n",
			  "<stdin>:3: traffic onoff: ON and OFF are at most 1000000s each" },
		BadInput{ "SourceLenWhoseCarCostWraps",
			  {},
			  kQueue + "traffic wifi 0 10Mbps 536870888\n",
			  "<stdin>:3: traffic LEN: '536870888' is longer than 536870887 bytes" },
		BadInput{ "SendLenWhoseCarCostWraps",
			  {},
			  kQueue + "wifi send 0 536870888\n",
			  "<stdin>:3: wifi send LEN: '536870888' is longer than 536870887 bytes" },
		BadInput{ "QdmaSendLenWhoseCarCostWraps",
			  {},
			  "insmod\nqdma send 4294967295\n",
			  "<stdin>:2: qdma send LEN: '4294967295' is longer than 536870887 bytes" },
		BadInput{
			"WifiSendCount",
			{},
			kQueue + "wifi send 0 1500 4294967295\n",
			"<stdin>:3: wifi send COUNT: '4294967295' is more than 10000000, the most one command does" },
		BadInput{ "QdmaSendCount",
			  {},
			  "insmod\nqdma send 1500 10000001\n",
			  "<stdin>:2: qdma send COUNT: '10000001' is more than 10000000" },
		BadInput{ "TicksOfARunningTimer",
			  {},
			  kQueue + "wifi rate 0 1000\ntick 4294967295\n",
			  "<stdin>:4: tick N: '4294967295' is more than 10000000" },
		BadInput{ "Interrupts",
			  {},
			  kQueue + "irq 4294967295\n",
			  "<stdin>:3: irq N: '4294967295' is more than 10000000" },
		BadInput{
			"RunPastTheEndOfVirtualTime",
			{},
			"run 5000000s\nrun 5000000s\nrun 5000000s\nrun 5000000s\nrun 1s\n",
			"<stdin>:4: run: 5000000s from 15000000s goes past the end of virtual time (18446744.073709551614s)" },
		BadInput{
			"TcMegabytesUnit",
			{},
			kQueue + "traffic wifi 0 10mbps 1500\n",
			"traffic RATE: '10mbps' is not a rate here: Mbps and mbit are megabits a second (tc reads mbps as "
			"megabytes)" },
		BadInput{ "RateNotAWholeKbps",
			  {},
			  kQueue + "wifi rate 0 1500bit\n",
			  "<stdin>:3: wifi rate KBPS: '1500bit' is not a whole number of kbps" },
		BadInput{
			"RateBelowOneKbit",
			{},
			kQueue + "wifi rate 0 0.5bit\n",
			"<stdin>:3: wifi rate KBPS: '0.5bit' is below 1kbit, the smallest rate other "
			"than 0 (0 means not limited)" },
		BadInput{
			"BridgeTapNameTheKernelWouldNumber",
			{ "bridge", "tap%d", "tapB", "-t", "1" },
			"",
			"bridge: not a valid interface name: 'tap%d': it holds '%', which the kernel "
			"replaces with a number" },
		BadInput{ "BridgeFailedStartLeavesNoFileBehind",
			  { "bridge", "tap/A", "tapB", "-t", "1", "--stats-json", "{dir}/s.json",
			    "--plot", "{dir}/p.svg" },
			  "",
			  "bridge: not a valid interface name: 'tap/A'",
			  nullptr,
			  { "{dir}/s.json", "{dir}/p.svg" } },
		BadInput{ "BridgeFailedStartKeepsAFileThatWasThere",
			  { "bridge", "tap/A", "tapB", "-t", "1", "--stats-json", "{dir}/target" },
			  "",
			  "bridge: not a valid interface name: 'tap/A'" },
		BadInput{ "BridgeRateBelowOneKbit",
			  { "bridge", "tapA", "tapB", "-r", "0.5bit" },
			  "",
			  "--rate: '0.5bit' is below 1kbit, the smallest rate other than 0" },
		BadInput{
			"ScriptLineWithoutEnd",
			{ "{dir}/stdin" },
			"{big:200000000}",
			"{dir}/stdin:1: the line is longer than 65536 bytes, the longest a script line may be" },
		BadInput{ "StandardInputLineWithoutEnd",
			  {},
			  "{big:200000000}",
			  "<stdin>:1: the line is longer than 65536 bytes" },
		BadInput{
			"LongUnknownCommand",
			{},
			std::string(60000, 'x') + "\n",
			"<stdin>:1: unknown command 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (try 'help')" },
		// q_max_len -1 sets no FIFO limit: the packets the module holds
		// stop at the simulator's bound with an error, not out of memory.
		BadInput{ "ModuleWithoutFifoLimit",
			  {},
			  kQueue + "echo set q_max_len -1 > /proc/velmar/soft_ratelimit_config\n"
				   "wifi rate 0 1\nwifi send 0 64 4000100\n",
			  "<stdin>:5: the module holds 4000000 packets, the most the simulator "
			  "gives it (its FIFO limits set none, as q_max_len -1 does)" },
		// A word holding a NUL byte is quoted whole, the NUL shown as \0,
		// not cut where the message would end.
		BadInput{ "CommandNameHoldingANul",
			  {},
			  std::string("a") + '\0' + "b\n",
			  "<stdin>:1: unknown command 'a\\0b' (try 'help')" },
		BadInput{ "RedirectionTargetHoldingANul",
			  {},
			  std::string("insmod\necho 1 > /proc/velmar/x") + '\0' + "y\n",
			  "<stdin>:2: echo: /proc/velmar/x\\0y: No such file or directory" },
		BadInput{
			"CaptureFromAFifo",
			{},
			kQueue + "traffic wifi 0 pcap {dir}/fifo\n",
			"<stdin>:3: traffic pcap: {dir}/fifo: not a regular file (a capture is read "
			"from a file)" },
		BadInput{ "CaptureFromADevice",
			  {},
			  kQueue + "traffic wifi 0 pcap /dev/zero loop\n",
			  "<stdin>:3: traffic pcap: /dev/zero: not a regular file" },
		BadInput{ "PlotThroughASymbolicLink",
			  {},
			  "plot {dir}/link.svg\n",
			  "plot: cannot write {dir}/link.svg: it is a symbolic link" },
		BadInput{ "PngPlotThroughASymbolicLink",
			  {},
			  "plot {dir}/link.png\n",
			  "plot: cannot write {dir}/link.png: it is a symbolic link" },
		BadInput{ "NegativeSeed",
			  { "--seed", "-1" },
			  "",
			  "--seed: '-1' is not an unsigned number" },
		BadInput{
			"TwentyDigitSeed",
			{ "--seed", "99999999999999999999" },
			"",
			"--seed: '99999999999999999999' does not fit in 64 bits (0 to 18446744073709551615)" },
		BadInput{ "BridgeDurationNan",
			  { "bridge", "tapA", "tapB", "-t", "nan" },
			  "",
			  "--duration: 'nan' is not a duration such as 250ms, 10s or 2min" },
		BadInput{ "BridgeDurationBeyondItsBound",
			  { "bridge", "tapA", "tapB", "-t", "31536001" },
			  "",
			  "--duration: '31536001' is longer than 31536000s, the longest allowed" },
		BadInput{ "BridgeWatchNan",
			  { "bridge", "tapA", "tapB", "-t", "1", "--watch", "nan" },
			  "",
			  "--watch: 'nan' is not a duration such as 250ms, 10s or 2min" },
		BadInput{ "BridgePlotUnwritable",
			  { "bridge", "tapA", "tapB", "-t", "1", "--plot", "{dir}/no/p.svg" },
			  "",
			  "bridge: cannot write {dir}/no/p.svg: No such file or directory",
			  "<->" },
		BadInput{ "BridgeStatsJsonUnwritable",
			  { "bridge", "tapA", "tapB", "-t", "1", "--stats-json", "{dir}/no/f.json" },
			  "",
			  "bridge: cannot write {dir}/no/f.json: No such file or directory",
			  "<->" /* the banner: the run began */ },
		BadInput{ "BridgeStatsJsonThroughASymbolicLink",
			  { "bridge", "tapA", "tapB", "-t", "1", "--stats-json", "{dir}/link.json" },
			  "",
			  "bridge: cannot write {dir}/link.json: it is a symbolic link",
			  "<->" }),
	[](const auto &info) { return std::string(info.param.name); });

} // namespace
