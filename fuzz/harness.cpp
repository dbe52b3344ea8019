/*
 * Runs one loaded module through many fuzz inputs and decodes the input bytes. The constructor
 * loads the module once and looks up its entries; after that, stop and start call the exit and
 * init entries in turn, with started_ recording which is due. Every failed check ends in fail,
 * which aborts the process.
 */
#include "fuzz/harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/log.h"
#include "host/kernel/skb.h"

namespace velmar_fuzz {

[[noreturn]] void fail(const std::string &what)
{
	std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
	std::fprintf(stderr, "kernel log:\n%s\n", host::klog_read().c_str());
	std::abort();
}

int input_fd(const char *name, const uint8_t *data, size_t size)
{
	int fd = memfd_create(name, MFD_CLOEXEC);
	if (fd < 0)
		fail("memfd_create");
	// A write may be partial: if 4 of 10 bytes go in, the next starts at data + 4 with 6 left.
	// Size 0 leaves an empty file.
	for (size_t done = 0; done < size;) {
		ssize_t n = write(fd, data + done, size - done);
		if (n <= 0)
			fail("write");
		done += size_t(n);
	}
	// The caller closes it. Its offset stands at the end, but opening /proc/self/fd/N starts at 0.
	return fd;
}

Harness &Harness::get()
{
	static Harness h;
	return h;
}

Harness::Harness()
{
	host::kernel_reset();
	int r = mod_.insmod();
	if (r != 0)
		fail("insmod failed with " + std::to_string(r));
	table_ = mod_.queue_table();
	init_ = reinterpret_cast<int (*)()>(mod_.symbol("init_module"));
	exit_ = reinterpret_cast<void (*)()>(mod_.symbol("cleanup_module"));
	if (!table_ || !init_ || !exit_)
		fail("module symbols missing");
}

void Harness::check_violations(const char *when)
{
	std::vector<std::string> v = host::violations();
	if (!v.empty())
		fail(std::string(when) + ": host violation: " + v.front());
}

void Harness::stop()
{
	// A target may already have stopped the module at the end of its input, so the next fresh()
	// must not run the exit entry twice.
	if (!started_)
		return;
	exit_();
	started_ = false;
	mod_.check_exited();
	check_violations("module exit");
	if (uint64_t held = host::skb_pool().count(host::SkbOwner::Module))
		fail(std::to_string(held) + " buffers still held by the stopped module");
}

void Harness::start()
{
	// The load values of the settings, as a new insmod has them.
	setting("q_max_len") = 256;
	setting("q_soft_qdma_max_len") = 5000;
	setting("q_update_token_interval") = 1000;
	setting("rate_delta") = 0;
	setting("qos_car_enable") = 0;
	setting("q_info_debug_level") = 0;
	for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		shaping()[i] = 0;
	int r = init_();
	if (r != 0)
		fail("module init failed with " + std::to_string(r));
	started_ = true;
}

void Harness::fresh()
{
	stop();
	host::kernel_reset();
	start();
	// Drops what the init entry logged, so a target sees only its own input's messages.
	host::klog_clear();
}

void Harness::reload()
{
	stop();
	start();
}

uint8_t Input::u8()
{
	return empty() ? 0 : *p_++;
}
uint16_t Input::u16()
{
	return static_cast<uint16_t>(u8() | (u8() << 8));
}
uint32_t Input::u32()
{
	return u16() | (static_cast<uint32_t>(u16()) << 16);
}
uint64_t Input::u64()
{
	return u32() | (static_cast<uint64_t>(u32()) << 32);
}

std::string Input::rest()
{
	std::string s(reinterpret_cast<const char *>(p_), left());
	p_ = end_;
	return s;
}

} // namespace velmar_fuzz
