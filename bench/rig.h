// A benchmark rig: a freshly booted host with the module loaded, and a
// minimal Wi-Fi-style driver that reaches the module only through the hook
// variables and the control files, as the platform's drivers do.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/kernel/loader.h"
#include "platform/hooks.h"

namespace bench {

// The transmit callback and QDMA dequeue hook of the rig: counts and keeps
// the buffer with the rig (it is reused for later packets).
extern "C" int bench_xmit(struct sk_buff *skb);
uint64_t xmit_count();

class Rig {
public:
	// Boots the host and loads the module; ok() tells whether that worked.
	Rig();
	~Rig();
	bool ok() const { return error_.empty(); }
	const std::string &error() const { return error_; }
	void fail(const std::string &why);

	// Driver side, through the hooks.
	int allocate(uint32_t count); // first index, or -1
	bool set_rate(uint32_t queue, uint32_t kbps, ratelimit_xmit_t xmit = bench_xmit);
	bool proc_write(const std::string &file, const std::string &text);

	// Packet buffers from the host's pool, marked as handed to the module
	// (so that the module may free them), with `len` bytes each.
	std::vector<sk_buff *> packets(size_t n, uint32_t len);
	// Gives the buffers back to the pool (those the module did not free).
	void give_back(std::vector<sk_buff *> &skbs);

	// The refill interrupt as the timer raises it: handler, then the
	// pending high-priority tasklets at interrupt exit.
	void raise_timer_irq();
	// The handler alone, called directly (hard-interrupt work only).
	void call_timer_isr();

	// Unloads the module; returns the host's violations, "" when none.
	std::string unload();
	// Violations the host reported so far (empty when all is well).
	std::string violations() const;

	host::Module &module() { return mod_; }

private:
	host::Module mod_;
	std::string error_;
	void *isr_ = nullptr;
};

} // namespace bench
