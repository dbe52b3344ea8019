// Interrupt lines: one handler each. Raising a line runs its handler in hard
// interrupt context with interrupts disabled, then, as the kernel's irq_exit
// does, the pending high-priority tasklets unless the CPU was already in
// interrupt context.
#pragma once
#include <cstdint>
#include <string>

namespace host {

constexpr unsigned kIrqLines = 64;

// Makes `line` look held by another driver (request fails with -EBUSY).
void irq_fault_busy(unsigned line, bool busy = true);
void irq_raise(unsigned line);
bool irq_registered(unsigned line);
std::string irq_name(unsigned line);
const void *irq_handler_address(unsigned line);
uint64_t irq_unhandled(unsigned line); // raised while no handler was registered
uint64_t irq_handled(unsigned line);
void irq_reset();

} // namespace host
