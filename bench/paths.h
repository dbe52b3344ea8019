// The measured paths: the module's, driven through its hooks, and the
// anchors. Each path is set up once, then run in batches: prepare() puts the
// state back where a batch starts (not timed), run() is the timed batch, and
// check() verifies afterwards that every operation took the intended branch,
// so that a number is never reported for a path that was not run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class Path {
public:
	virtual ~Path() = default;
	// Returns "" when ready, else why the path cannot run here.
	virtual std::string setup() = 0;
	virtual void prepare() {}
	virtual void run() = 0;
	// "" when the last batch did what it should, else what went wrong.
	virtual std::string check() = 0;
	// Unloads what setup() loaded; "" or what the host saw go wrong.
	virtual std::string teardown() { return ""; }
	uint32_t per_batch = 256; // operations in one run()
};

enum class Kind { Module, Anchor };

struct PathInfo {
	const char *id;	      // benchmark and command-line name
	const char *label;    // what the table shows
	const char *includes; // what one operation's figure includes
	const char *unit;     // one operation: "packet" or "interrupt"
	Kind kind;
	bool charged; // a charged path, held to the srTCM goal
	std::unique_ptr<Path> (*make)();
};

const std::vector<PathInfo> &paths();
const PathInfo *find_path(const std::string &id);

// The timed region, one batch. Not inlined, and with C linkage, so that
// callgrind can count exactly what it runs (--toggle-collect).
extern "C" void velmar_bench_timed(Path *p);

} // namespace bench
