// Fuzzes the packet path: the input is a little program of operations on a
// freshly started module, interleaving packets on both entries (arbitrary
// lengths, queue indices and marks) with timer interrupts, rate
// configuration, allocation and recycling, the QDMA rate, CAR mode, the debug
// level, the four settings, the dumps, and an unload and reload of the
// module wherever the program is (packets queued, the timer running).
//
// After every operation the table's invariants hold, every packet is
// accounted for (the drivers and the pool report any wrong hand-off, a
// transmit with a spinlock held, a double free), each entry's answer and
// every queue's rate, depth, refill amount, tokens and shaping flag are the
// ones an independent model of the buckets gives (bucket_model.h); after
// the program the module is stopped and must hold no buffer.
#include <string>

#include "fuzz/bucket_model.h"
#include "fuzz/harness.h"
#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/irq.h"
#include "host/kernel/proc.h"
#include "host/kernel/rcu.h"
#include "host/kernel/skb.h"
#include "platform/hooks.h"
#include "support/invariants.h"

namespace {

using velmar_fuzz::BucketModel;
using velmar_fuzz::fail;
using velmar_fuzz::Harness;
using velmar_fuzz::Input;

enum Op : uint8_t {
	WifiSend,
	QdmaSend,
	Tick,
	Configure,
	Allocate,
	Recycle,
	CarMode,
	DebugLevel,
	ConfigSet,
	QdmaRate,
	DequeueHook,
	Dumps,
	WifiBurst,
	ConfigGet,
	Reload,
	kOps
};

host::drivers::WifiDriver &wifi()
{
	static host::drivers::WifiDriver d;
	return d;
}

host::drivers::QdmaDriver &qdma()
{
	static host::drivers::QdmaDriver d;
	return d;
}

// A queue index: mostly in range, sometimes 40, 41 or far out.
uint32_t queue_index(Input &in)
{
	uint8_t b = in.u8();
	switch (b) {
	case 0xFF: return 0xFFFFFFFFu;
	case 0xFE: return 0x80000000u;
	case 0xFD: return 41;
	default: return b % 41;
	}
}

// A rate in kbps: 0, small, around the bucket-size steps, or any 32-bit value.
uint32_t rate(Input &in)
{
	switch (in.u8() % 5) {
	case 0: return 0;
	case 1: return in.u8();
	case 2: return in.u16();
	case 3: return in.u32() % 2000001;
	default: return in.u32();
	}
}

// A packet length: mostly Ethernet-sized, sometimes any 16- or 32-bit value.
uint32_t length(Input &in)
{
	switch (in.u8() % 4) {
	case 0: return in.u16() % 1601;
	case 1: return in.u16();
	case 2: return in.u32();
	default: return 64 + in.u8() * 8;
	}
}

void write(const char *file, const std::string &text)
{
	long r = host::proc_write(std::string("velmar/") + file, text);
	if (r != static_cast<long>(text.size()))
		fail(std::string("write to ") + file + " returned " + std::to_string(r));
}

const char *const keys[] = { "q_max_len", "q_soft_qdma_max_len", "q_update_token_interval",
			     "rate_delta" };

// A value for a setting: small, around the limits, or any 32-bit value.
int32_t setting_value(Input &in)
{
	switch (in.u8() % 3) {
	case 0: return in.u8();
	case 1: return static_cast<int16_t>(in.u16());
	default: return static_cast<int32_t>(in.u32());
	}
}

BucketModel model;

// The answer of one send, held against the model's.
void expect_answer(const char *entry, uint32_t idx, uint32_t len, int got, int want)
{
	if (got != want)
		fail(std::string(entry) + " on queue " + std::to_string(idx) + " with " +
		     std::to_string(len) + " bytes answered " + std::to_string(got) +
		     ", the model says " + std::to_string(want));
}

void wifi_send(uint32_t idx, uint32_t len, uint32_t mark)
{
	Harness &h = Harness::get();
	int want = 0;
	if (idx < RATELIMIT_TABLE_SIZE)
		want = h.setting("qos_car_enable") ? model.police(idx, len) : model.shape(idx, len);
	expect_answer("the ordinary entry", idx, len, wifi().send(idx, len, mark).result, want);
}

// The lengths on each queue's FIFO, head first.
std::vector<std::vector<uint32_t>> fifo_lengths()
{
	Harness &h = Harness::get();
	std::vector<std::vector<uint32_t>> lens(RATELIMIT_TABLE_SIZE);
	for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		for (const sk_buff *b = h.q(i).head; b; b = b->next)
			lens[i].push_back(b->len);
	return lens;
}

// A configuration the module answered: the model follows when it took it,
// with the margin and the interval it read.
void configured(unsigned idx, uint32_t rate, bool taken)
{
	Harness &h = Harness::get();
	if (taken)
		model.configure(idx, rate, h.setting("rate_delta"),
				h.setting("q_update_token_interval"));
}

void run(Input &in, Op op)
{
	switch (op) {
	case WifiSend: {
		uint32_t idx = queue_index(in), len = length(in);
		wifi_send(idx, len, in.u32());
		break;
	}
	case QdmaSend: {
		uint32_t len = length(in);
		int want = model.shape(SOFT_QDMA_QUEUE_IDX, len);
		expect_answer("the QDMA entry", SOFT_QDMA_QUEUE_IDX, len,
			      qdma().send(len, in.u32()).result, want);
		break;
	}
	case Tick:
		for (int n = 1 + in.u8() % 8; n > 0; n--) {
			model.interrupt(fifo_lengths());
			host::irq_raise(7);
		}
		break;
	case Configure: {
		uint32_t idx = queue_index(in), r = rate(in);
		if (in.u8() & 1)
			configured(idx, r, wifi().configure(idx, r) == 1);
		else // no callback
			configured(idx, r,
				   host::hook_call(soft_ratelimit_set_queue_hook, 0, idx, r,
						   ratelimit_xmit_t{}) == 1);
		break;
	}
	case Allocate: wifi().allocate(in.u8() & 1 ? in.u8() : in.u32()); break;
	case Recycle: {
		uint32_t first = in.u8(), count = in.u8() & 1 ? in.u8() : in.u32();
		wifi().recycle(first, count);
		model.recycle(first, count);
		break;
	}
	case CarMode:
		write("soft_ratelimit_qos_car",
		      std::to_string(static_cast<int8_t>(in.u8())) + "\n");
		break;
	case DebugLevel:
		write("soft_ratelimit_q_info_debug",
		      std::to_string(static_cast<int8_t>(in.u8()) % 5) + "\n");
		break;
	case ConfigSet: {
		const char *key = keys[in.u8() % 4];
		write("soft_ratelimit_config",
		      std::string("set ") + key + " " + std::to_string(setting_value(in)) + "\n");
		break;
	}
	case QdmaRate: {
		int32_t r = static_cast<int32_t>(rate(in));
		write("softqdma_ratelimit", std::to_string(r) + "\n");
		configured(SOFT_QDMA_QUEUE_IDX, static_cast<uint32_t>(r),
			   static_cast<uint32_t>(r) <= QDMA_RATE_MAX);
		break;
	}
	case DequeueHook: qdma().set_hook(in.u8() & 1); break;
	case Dumps:
		host::proc_read("velmar/soft_ratelimit_q_info");
		host::proc_read("velmar/softqdma_q_info");
		host::proc_read("velmar/softqdma_ratelimit");
		break;
	case WifiBurst: {
		uint32_t idx = queue_index(in), len = length(in);
		for (int n = in.u8() % 64; n > 0; n--)
			wifi_send(idx, len, 0);
		break;
	}
	case ConfigGet:
		write("soft_ratelimit_config", std::string("get ") + keys[in.u8() % 4] + "\n");
		break;
	case Reload:
		Harness::get().reload();
		model.reset();
		break;
	case kOps: break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Harness &h = Harness::get();
	Input in(data, size);
	h.fresh();
	model.reset();
	wifi();
	qdma().set_hook(true); // the host's boot nulled it

	for (unsigned step = 0; !in.empty() && step < 512; step++) {
		Op op = static_cast<Op>(in.u8() % kOps);
		run(in, op);
		std::string broken = velmar_test::table_invariants(&h.q(0));
		if (!broken.empty())
			fail("after op " + std::to_string(op) + " at step " + std::to_string(step) +
			     ": " + broken);
		std::string differs = model.compare(&h.q(0), h.shaping());
		if (!differs.empty())
			fail("after op " + std::to_string(op) + " at step " + std::to_string(step) +
			     ": " + differs);
		h.check_violations("packet program");
		if (host::skb_pool().count(host::SkbOwner::Caller) ||
		    host::skb_pool().count(host::SkbOwner::InCall))
			fail("a packet is still with its caller after its send was settled");
	}
	h.stop();
	return 0;
}
