// What every fuzz target shares: the module, loaded once into the host for
// the whole run (coverage counters must stay mapped), and unloaded and
// loaded again between inputs (and, for the packet path, within one) as far
// as a mapped object allows: the exit entry, every check rmmod makes before
// the unmap (hooks, line 7, tasklets, proc handlers, calls inside, buffers
// held), then the settings and shaping flags at their load values and the
// init entry, as a fresh insmod has them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/state.h"
#include "host/kernel/loader.h"

namespace velmar_fuzz {

class Harness {
public:
	static Harness &get(); // loads the module on first use
	// A freshly started module in a rebooted host and an empty kernel log.
	void fresh();
	// Stops the module (exit entry) and checks that it left nothing behind,
	// as rmmod does before the unmap; no host violation.
	void stop();
	// An rmmod and an insmod in the same host, wherever the module is: the
	// timer, the drivers and the kernel log stay as they are.
	void reload();
	host::Module &mod() { return mod_; }
	PktRatelimitQueue &q(unsigned idx) { return table_[idx]; }
	s32 &setting(const char *name) { return *mod_.sym<s32>(name); }
	u32 *shaping() { return mod_.sym<u32>("shaping_flags"); }
	// Aborts (a finding) when the host recorded a violation.
	void check_violations(const char *when);

private:
	Harness();
	void start(); // the load values, then the init entry
	host::Module mod_;
	PktRatelimitQueue *table_ = nullptr;
	int (*init_)() = nullptr;
	void (*exit_)() = nullptr;
	bool started_ = true; // insmod started it
};

// Aborts with a message: libFuzzer records the input as a crash.
[[noreturn]] void fail(const std::string &what);

// The input as a file the code under test opens by name
// ("/proc/self/fd/N"): a memfd holding `size` bytes, named `name`.
int input_fd(const char *name, const uint8_t *data, size_t size);

// Little-endian reader over the fuzz input; reads past the end give zeros.
class Input {
public:
	Input(const uint8_t *data, size_t size)
		: p_(data)
		, end_(data + size)
	{
	}
	bool empty() const { return p_ >= end_; }
	size_t left() const { return empty() ? 0 : static_cast<size_t>(end_ - p_); }
	uint8_t u8();
	uint16_t u16();
	uint32_t u32();
	uint64_t u64();
	std::string rest();

private:
	const uint8_t *p_, *end_;
};

} // namespace velmar_fuzz
