/*
 * Decodes register reads and writes by address and passes them to the chip registers or bus timer
 * 2 as offsets within their blocks. Alignment is tested before the block, and what fits neither is
 * reported. While tracing is on, accesses are also appended to a shared trace: the flag is atomic
 * and read without a lock, the vector is touched only under trace_mu.
 */
#include "host/soc/bus.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "host/kernel/faults.h"
#include "host/soc/bus_timer2.h"
#include "host/soc/chip_regs.h"
#include "platform/soc.h"

namespace host {
namespace {

std::atomic<bool> tracing{ false };
std::mutex trace_mu; // guards trace
std::vector<BusAccess> trace;

void record(uint32_t addr, uint32_t value, bool write)
{
	if (!tracing.load(std::memory_order_relaxed))
		return;
	BusAccess a{ machine().now(), addr, value, write };
	std::lock_guard<std::mutex> g(trace_mu);
	trace.push_back(a);
}

bool in_block(uint32_t addr, uint32_t base, uint32_t size)
{
	// The difference is compared, since base + size could wrap: for base 0xFFFFFF00 and size 0x100
	// the sum is 0 in 32 bits.
	return addr >= base && addr - base < size;
}

} // namespace

std::string hex32(uint32_t v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "0x%08X", v);
	return buf;
}

void bus_error(const std::string &what, uint32_t addr)
{
	report("bus error: " + what + " at " + hex32(addr));
}

void soc_trace_enable(bool on)
{
	tracing.store(on);
}

std::vector<BusAccess> soc_trace()
{
	std::lock_guard<std::mutex> g(trace_mu);
	return trace;
}

void soc_trace_clear()
{
	std::lock_guard<std::mutex> g(trace_mu);
	trace.clear();
}

void soc_reset()
{
	bus_timer2().reset();
	tracing.store(false);
	soc_trace_clear();
}

} // namespace host

extern "C" u32 soc_read32(u32 addr)
{
	uint32_t v = 0xFFFFFFFFu;
	if (addr & 3)
		host::bus_error("unaligned read", addr);
	else if (host::in_block(addr, SOC_SYS_BASE, SOC_SYS_SIZE))
		v = host::chip_regs_read(addr - SOC_SYS_BASE);
	else if (host::in_block(addr, SOC_TIMER_BASE, SOC_TIMER_SIZE))
		v = host::bus_timer2().read(addr - SOC_TIMER_BASE);
	else
		host::bus_error("read of an unmapped address", addr);
	// After the dispatch, when the value is known; a failed read is traced as 0xFFFFFFFF.
	host::record(addr, v, false);
	return v;
}

extern "C" void soc_write32(u32 addr, u32 value)
{
	// Before the dispatch, so a write that is then dropped still appears in the trace.
	host::record(addr, value, true);
	if (addr & 3)
		host::bus_error("unaligned write of " + host::hex32(value), addr);
	else if (host::in_block(addr, SOC_SYS_BASE, SOC_SYS_SIZE))
		host::chip_regs_write(addr - SOC_SYS_BASE, value);
	else if (host::in_block(addr, SOC_TIMER_BASE, SOC_TIMER_SIZE))
		host::bus_timer2().write(addr - SOC_TIMER_BASE, value);
	else
		host::bus_error("write of " + host::hex32(value) + " to an unmapped address", addr);
}
