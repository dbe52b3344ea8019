/*
 * Models interrupt lines as a fixed table of handlers that any thread may raise. Registering and
 * freeing change the table under a mutex, while raising takes no lock: it counts itself in, reads
 * the handler, runs it with the thread's CpuContext marked as hard interrupt, and counts itself
 * out. That count lets free_irq wait for handlers still running.
 */
#include "host/kernel/irq.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "host/kernel/context.h"
#include "host/kernel/faults.h"
#include "host/kernel/tasklet.h"
#include "platform/kernel.h"

namespace host {
namespace {

struct Line {
	std::atomic<irq_handler_t> handler{ nullptr };
	std::atomic<void *> dev_id{ nullptr };
	// Handlers of this line running now, on any CPU: free_irq waits for 0,
	// as the kernel's synchronize_irq does.
	std::atomic<unsigned> in_flight{ 0 };
	std::string name;
	bool busy_fault = false;
	std::atomic<uint64_t> unhandled{ 0 };
	std::atomic<uint64_t> handled{ 0 };
};

std::mutex mu; // guards registration; raising reads the handler atomically
Line lines[kIrqLines];

} // namespace

void irq_fault_busy(unsigned line, bool busy)
{
	std::lock_guard<std::mutex> g(mu);
	lines[line].busy_fault = busy;
}

void irq_raise(unsigned line)
{
	if (line >= kIrqLines)
		return;
	CpuContext &c = cpu();
	if (c.irqs_disabled && c.hardirq == 0 && c.spinlocks_held == 0 && c.softirq == 0) {
		// A CPU with interrupts masked outside any lock is a host bug.
		report("interrupt raised on a CPU with interrupts disabled");
	}
	Line &l = lines[line];
	// Counted in before the handler is read: free_irq clears the handler and then reads the count,
	// so either it sees this call or this call finds null. In the other order a handler could run
	// on data already torn down.
	l.in_flight.fetch_add(1);
	irq_handler_t h = l.handler.load();
	if (!h) {
		l.in_flight.fetch_sub(1);
		l.unhandled++;
		return;
	}
	// Saved, not assumed false: a line raised while interrupts are off must leave them off.
	bool was_disabled = c.irqs_disabled;
	c.irqs_disabled = true;
	c.hardirq++;
	irqreturn_t r = h(static_cast<int>(line), l.dev_id.load());
	c.hardirq--;
	c.irqs_disabled = was_disabled;
	l.in_flight.fetch_sub(1);
	if (r != IRQ_HANDLED)
		report("interrupt handler for line " + std::to_string(line) +
		       " did not return IRQ_HANDLED");
	l.handled++;
	if (!in_interrupt())
		softirq_at_irq_exit();
}

bool irq_registered(unsigned line)
{
	std::lock_guard<std::mutex> g(mu);
	return line < kIrqLines && lines[line].handler.load() != nullptr;
}

std::string irq_name(unsigned line)
{
	std::lock_guard<std::mutex> g(mu);
	return line < kIrqLines ? lines[line].name : std::string();
}

const void *irq_handler_address(unsigned line)
{
	return line < kIrqLines ? reinterpret_cast<const void *>(lines[line].handler.load()) :
				  nullptr;
}

uint64_t irq_unhandled(unsigned line)
{
	return line < kIrqLines ? lines[line].unhandled.load() : 0;
}
uint64_t irq_handled(unsigned line)
{
	return line < kIrqLines ? lines[line].handled.load() : 0;
}

void irq_reset()
{
	std::lock_guard<std::mutex> g(mu);
	for (Line &l : lines) {
		l.handler = nullptr;
		l.dev_id = nullptr;
		l.name.clear();
		l.busy_fault = false;
		l.unhandled = 0;
		l.handled = 0;
	}
}

} // namespace host

extern "C" int request_threaded_irq(unsigned int irq, irq_handler_t handler,
				    irq_handler_t thread_fn, unsigned long flags, const char *name,
				    void *dev_id)
{
	(void)flags;
	// A thread_fn is refused because irq_raise runs the hard handler alone.
	if (irq >= host::kIrqLines || !handler || thread_fn)
		return -EINVAL;
	std::lock_guard<std::mutex> g(host::mu);
	host::Line &l = host::lines[irq];
	if (l.busy_fault || l.handler.load())
		return -EBUSY;
	l.dev_id = dev_id;
	l.name = name ? name : "";
	// Stored last, since irq_raise takes no lock: once it sees the handler, dev_id is already in
	// place.
	l.handler.store(handler, std::memory_order_release);
	return 0;
}

// Must not be called from the line's own handler: in_flight would stay above 0 and the wait would
// never end. With a dev_id other than the registered one the line keeps its handler.
extern "C" void free_irq(unsigned int irq, void *dev_id)
{
	std::lock_guard<std::mutex> g(host::mu);
	if (irq >= host::kIrqLines || !host::lines[irq].handler.load() ||
	    host::lines[irq].dev_id != dev_id) {
		host::report("free_irq of line " + std::to_string(irq) + " that is not registered");
		return;
	}
	host::Line &l = host::lines[irq];
	l.handler.store(nullptr);
	// A handler that started before the store may still be running on
	// another CPU; it must be done before the caller tears down its data.
	while (l.in_flight.load() != 0)
		std::this_thread::yield();
	l.dev_id = nullptr;
	l.name.clear();
}
