// bench_paths: the module's packet paths through its hooks, beside DPDK's
// meters and a one-bucket floor, in one binary and one run; then the ratio of
// every path to every anchor.
//
//   bench_paths [--reps=N] [--results=FILE] [benchmark flags]
//   bench_paths --list                      ids, operations per batch, labels
//   bench_paths --includes                  ids and what each figure includes
//   bench_paths --lock                      the host lock it links
//   bench_paths --count=ID --batches=N      run one path N batches, untimed
//                                           (for callgrind, see callgrind.sh)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "anchors.h"
#include "host/kernel/lock.h"
#include "paths.h"

namespace {

using bench::Kind;
using bench::PathInfo;

// Runs one path as a benchmark whose iteration is a whole batch. Only the call between the two
// clock readings is timed, so prepare() and check() cost nothing in the figure. A failed setup()
// still goes through teardown(), which releases what was loaded before the failure.
void run_path(benchmark::State &state, const PathInfo *info)
{
	std::unique_ptr<bench::Path> p = info->make();
	std::string why = p->setup();
	if (!why.empty()) {
		state.SkipWithError(why.c_str());
		p->teardown();
		return;
	}
	for (auto _ : state) {
		p->prepare();
		auto t0 = std::chrono::steady_clock::now();
		bench::velmar_bench_timed(p.get());
		auto t1 = std::chrono::steady_clock::now();
		state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
		// Checked after every batch, so a batch that took the wrong branch ends the run with an
		// error. The loop must be left once SkipWithError has been called.
		why = p->check();
		if (!why.empty()) {
			state.SkipWithError(why.c_str());
			break;
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * p->per_batch);
	// An error already recorded is the likelier cause and is kept; a teardown error is reported
	// only if none came before it.
	why = p->teardown();
	if (!why.empty() && !state.error_occurred())
		state.SkipWithError(why.c_str());
}

// An `ns` of 0 means no figure was obtained, and the table then prints `error` in its place.
struct Result {
	double ns = 0; // per operation, median of the repetitions
	std::string error;
	bool seen = false;
};

std::map<std::string, Result> results;
// Operations per batch by path id, filled by main before the run, because Collector divides by it.
std::map<std::string, uint32_t> per_batch;

// Console output as usual, and the medians kept for the table.
class Collector : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		// The reported time is per iteration, that is per batch: 5120 ns for a batch of 256 gives
		// 20 ns per operation. A single repetition yields no median, so its plain iteration time
		// is taken instead.
		for (const Run &r : runs) {
			const std::string &id = r.run_name.function_name;
			Result &res = results[id];
			res.seen = true;
			if (r.error_occurred)
				res.error = r.error_message;
			else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
				res.ns = r.GetAdjustedRealTime() / per_batch[id];
			else if (r.run_type == Run::RT_Iteration && res.ns == 0)
				res.ns = r.GetAdjustedRealTime() / per_batch[id];
		}
		ConsoleReporter::ReportRuns(runs);
	}
};

// Takes what follows the colon and one space on the first "model name" line; where no such line
// can be read, the fallback is returned.
std::string cpu_model()
{
	std::ifstream f("/proc/cpuinfo");
	std::string line;
	while (std::getline(f, line))
		if (line.rfind("model name", 0) == 0)
			return line.substr(line.find(':') + 2);
	return "unknown CPU";
}

// The date is in UTC.
std::string today()
{
	char buf[32];
	std::time_t t = std::time(nullptr);
	std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
	return buf;
}

// `f` must hold exactly one conversion for a double; output beyond 63 characters is cut.
std::string fmt(const char *f, double v)
{
	char buf[64];
	std::snprintf(buf, sizeof buf, f, v);
	return buf;
}

// The table: every path's time and rate, and its ratio to every anchor.
void print_table(std::FILE *out)
{
	// An anchor without a time gets no column, which also keeps the divisors below above zero.
	std::vector<const PathInfo *> anchors;
	for (const PathInfo &p : bench::paths())
		if (p.kind == Kind::Anchor && results[p.id].ns > 0)
			anchors.push_back(&p);

	std::fprintf(
		out,
		"Packet paths under the host's %s lock, %s, %ld cores (%s), median of the repetitions.\n\n",
		host::lock_kind(), today().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
		cpu_model().c_str());
	std::fprintf(out, "| path | ns/op | M op/s |");
	for (const PathInfo *a : anchors)
		std::fprintf(out, " ÷ %s |", a->id);
	std::fprintf(out, "\n|---|---:|---:|");
	for (size_t i = 0; i < anchors.size(); i++)
		std::fprintf(out, "---:|");
	std::fprintf(out, "\n");
	for (const PathInfo &p : bench::paths()) {
		const Result &r = results[p.id];
		// Paths left out by a benchmark filter were never reported and get no row.
		if (!r.seen)
			continue;
		std::string label =
			std::string(p.label) +
			(std::strcmp(p.unit, "packet") ? " (per " + std::string(p.unit) + ")" : "");
		if (r.ns <= 0) {
			std::fprintf(out, "| %s | n/a: %s | |", label.c_str(), r.error.c_str());
			for (size_t i = 0; i < anchors.size(); i++)
				std::fprintf(out, " |");
			std::fprintf(out, "\n");
			continue;
		}
		// Nanoseconds per operation turn into millions per second as 1000 / ns: 20 ns is 50.0 M
		// op/s.
		std::fprintf(out, "| %s | %s | %s |", label.c_str(), fmt("%.2f", r.ns).c_str(),
			     fmt("%.1f", 1e3 / r.ns).c_str());
		// Above 1 the path is slower than the anchor: 30 ns against 20 ns prints 1.50.
		for (const PathInfo *a : anchors)
			std::fprintf(out, " %s |", fmt("%.2f", r.ns / results[a->id].ns).c_str());
		std::fprintf(out, "\n");
	}
}

// One tab-separated line for each path that was reported: id, unit, ns per operation, label,
// error.
void write_tsv(const std::string &file)
{
	std::FILE *f = std::fopen(file.c_str(), "w");
	if (!f)
		return;
	for (const PathInfo &p : bench::paths()) {
		const Result &r = results[p.id];
		if (r.seen)
			std::fprintf(f, "%s\t%s\t%.4f\t%s\t%s\n", p.id, p.unit, r.ns, p.label,
				     r.error.c_str());
	}
	std::fclose(f);
}

// One path, N batches, no timing: what callgrind counts.
int count_mode(const std::string &id, long batches)
{
	const PathInfo *info = bench::find_path(id);
	if (!info) {
		std::fprintf(stderr, "bench_paths: no path %s\n", id.c_str());
		return 2;
	}
	std::unique_ptr<bench::Path> p = info->make();
	std::string why = p->setup();
	// A setup error keeps the loop from starting and a failed check ends it; teardown() runs in
	// either case, and the first error is the one printed.
	for (long i = 0; why.empty() && i < batches; i++) {
		p->prepare();
		bench::velmar_bench_timed(p.get());
		why = p->check();
	}
	std::string down = p->teardown();
	if (why.empty())
		why = down;
	if (!why.empty()) {
		std::fprintf(stderr, "bench_paths: %s: %s\n", id.c_str(), why.c_str());
		return 1;
	}
	// The total to divide a count by is the product of the last two columns: 256 operations by 10
	// batches is 2560.
	std::printf("%s\t%u\t%ld\n", id.c_str(), p->per_batch, batches);
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	// The benchmark library expects the program name first; arguments not recognised below are
	// passed on to it.
	std::vector<char *> rest = { argv[0] };
	std::string count, results_file;
	long batches = 10;
	int reps = 5;
	bool list = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a.rfind("--count=", 0) == 0)
			count = a.substr(8);
		else if (a.rfind("--batches=", 0) == 0)
			batches = std::stol(a.substr(10));
		else if (a.rfind("--reps=", 0) == 0)
			reps = std::stoi(a.substr(7));
		else if (a.rfind("--results=", 0) == 0)
			results_file = a.substr(10);
		else if (a == "--list")
			list = true;
		else if (a == "--includes") {
			for (const PathInfo &p : bench::paths())
				std::printf("%s\t%s\n", p.id, p.includes);
			return 0;
		} else if (a == "--lock") {
			std::printf("%s\n", host::lock_kind());
			return 0;
		} else
			rest.push_back(argv[i]);
	}
	// Acted on only after all arguments are read, as is --count, so --batches may come after
	// --count.
	if (list) {
		// Constructing a path is enough to learn its batch size; setup() is not called, so no
		// module is loaded.
		for (const PathInfo &p : bench::paths())
			std::printf("%s\t%u\t%s\t%s\t%s\n", p.id, p.make()->per_batch, p.unit,
				    p.kind == Kind::Anchor ? "anchor" :
							     (p.charged ? "charged" : "module"),
				    p.label);
		return 0;
	}
	if (!count.empty())
		return count_mode(count, batches);

	// The pointer to each entry stays valid during the run because paths() returns a static list.
	// UseManualTime makes the library use the time run_path sets.
	for (const PathInfo &p : bench::paths()) {
		per_batch[p.id] = p.make()->per_batch;
		benchmark::RegisterBenchmark(p.id, run_path, &p)
			->UseManualTime()
			->Unit(benchmark::kNanosecond)
			->Repetitions(reps)
			->ReportAggregatesOnly(true);
	}
	// Initialize removes the flags it knows and lowers `n`; whatever remains is an error.
	int n = static_cast<int>(rest.size());
	benchmark::Initialize(&n, rest.data());
	if (benchmark::ReportUnrecognizedArguments(n, rest.data()))
		return 2;
	// Not fatal: the DPDK paths get the same reason again from their own setup() and are skipped,
	// while the others still run.
	std::string dpdk = bench::dpdk_init();
	if (!dpdk.empty())
		std::fprintf(stderr, "bench_paths: DPDK anchors unavailable: %s\n", dpdk.c_str());
	Collector collector;
	benchmark::RunSpecifiedBenchmarks(&collector);
	std::printf("\n");
	print_table(stdout);
	if (!results_file.empty())
		write_tsv(results_file);
	benchmark::Shutdown();
	return 0;
}
