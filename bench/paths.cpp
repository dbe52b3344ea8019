#include "paths.h"

#include "anchors.h"
#include "host/kernel/skb.h"
#include "host/kernel/tasklet.h"
#include "platform/hooks.h"
#include "rig.h"

namespace bench {

extern "C" __attribute__((noinline)) void velmar_bench_timed(Path *p)
{
	p->run();
	asm volatile("" ::: "memory");
}

namespace {

constexpr uint32_t kLen = 64;		   // bytes: a small packet, the per-packet worst case
constexpr uint32_t kFast = 1000000;	   // kbps: bucket 32000000 bits, refill 1000000 bits/ms
constexpr uint32_t kSlow = 1;		   // kbps: bucket 12800 bits, the least depth
constexpr uint32_t kFastBucket = 32000000; // bits
constexpr uint32_t kSlowBucket = 12800;	   // bits
constexpr uint32_t kFifo = 256;		   // q_max_len at load

std::string expect(const char *what, uint64_t got, uint64_t want)
{
	if (got == want)
		return "";
	return std::string(what) + " " + std::to_string(got) + ", expected " + std::to_string(want);
}

// A path through the loaded module, with one ordinary queue of its own.
class ModulePath : public Path {
public:
	std::string setup() override
	{
		rig_ = std::make_unique<Rig>();
		if (rig_->ok()) {
			q_ = static_cast<uint32_t>(rig_->allocate(1));
			std::string why = configure();
			if (!why.empty())
				rig_->fail(why);
		}
		return rig_->ok() ? "" : rig_->error();
	}
	std::string teardown() override
	{
		host::run_softirqs();
		rig_->give_back(skbs_);
		std::string v = rig_->unload();
		rig_.reset();
		return v;
	}

protected:
	virtual std::string configure() = 0;
	std::string violations() const { return rig_->violations(); }
	// One packet through the ordinary entry, outside the timed region.
	int send(uint32_t len)
	{
		std::vector<sk_buff *> one = rig_->packets(1, len);
		int r = soft_ratelimit_enqueue_hook(one[0], q_);
		if (r == 0)
			rig_->give_back(one);
		return r;
	}
	// Spends a full fast bucket with charged passes, so that the next packet
	// finds it short and puts the queue into shaping.
	void drain_fast_bucket()
	{
		std::vector<sk_buff *> one = rig_->packets(1, kLen);
		for (uint32_t i = 0; i < kFastBucket / (kLen * 8); i++)
			soft_ratelimit_enqueue_hook(one[0], q_);
		rig_->give_back(one);
	}
	int entries()
	{
		int s = 0;
		for (sk_buff *skb : skbs_)
			s += soft_ratelimit_enqueue_hook(skb, q_);
		return s;
	}
	std::string checked(std::string why)
	{
		std::string v = violations();
		return v.empty() ? why : "host: " + v;
	}

	std::unique_ptr<Rig> rig_;
	std::vector<sk_buff *> skbs_;
	uint32_t q_ = 0;
	int sum_ = 0;
	uint64_t batches_ = 0;
};

// ---- the module's paths ----

class PassUnlimited : public ModulePath {
	std::string configure() override
	{
		skbs_ = rig_->packets(per_batch, kLen);
		return "";
	}
	void run() override { sum_ = entries(); }
	std::string check() override { return checked(expect("taken", sum_, 0)); }
};

class PassCharged : public ModulePath {
	std::string configure() override
	{
		rig_->set_rate(q_, kFast);
		skbs_ = rig_->packets(per_batch, kLen);
		return "";
	}
	void prepare() override
	{
		// A fresh full bucket before the batches could empty it.
		if (++batches_ % (kFastBucket / (kLen * 8) / per_batch - 1) == 0)
			rig_->set_rate(q_, kFast);
	}
	void run() override { sum_ = entries(); }
	std::string check() override { return checked(expect("queued", sum_, 0)); }
};

// The decision alone, for a queue in shaping: no lock, no append. Not a hook:
// the token test is reached through the module's exported symbol.
class DecideShaping : public ModulePath {
	using Check = int (*)(struct sk_buff *, u32);
	std::string configure() override
	{
		rig_->set_rate(q_, kSlow);
		if (send(kSlowBucket / 8) != 0)
			return "a packet of a full bucket's size was not passed";
		if (send(kLen) != 1)
			return "the queue did not go into shaping";
		check_ = reinterpret_cast<Check>(rig_->module().symbol("pktRatelimitCheckEnqueue"));
		if (!check_)
			return "pktRatelimitCheckEnqueue not exported";
		skbs_ = rig_->packets(per_batch, kLen);
		return "";
	}
	void run() override
	{
		int s = 0;
		for (sk_buff *skb : skbs_)
			s += check_(skb, q_);
		sum_ = s;
	}
	std::string check() override { return checked(expect("to be queued", sum_, per_batch)); }
	Check check_ = nullptr;
};

// Appends to the FIFO of a queue in shaping. Each batch starts from an
// empty FIFO: the queue is configured afresh (which frees the last batch),
// its small bucket spent, and one packet puts it into shaping.
class AppendShaping : public ModulePath {
public:
	AppendShaping() { per_batch = kFifo - 1; }

private:
	std::string configure() override { return ""; }
	void prepare() override
	{
		rig_->set_rate(q_, kSlow);
		skbs_.clear(); // freed by the configuration
		if (send(kSlowBucket / 8) != 0 || send(kLen) != 1)
			rig_->fail("could not put the queue into shaping");
		skbs_ = rig_->packets(per_batch, kLen);
		freed_ = host::skb_pool().counts().freed;
	}
	void run() override { sum_ = entries(); }
	std::string check() override
	{
		if (!rig_->ok())
			return rig_->error();
		std::string why = expect("taken", sum_, per_batch);
		if (why.empty())
			why = expect("freed", host::skb_pool().counts().freed - freed_, 0);
		return checked(why);
	}
	std::string teardown() override
	{
		skbs_.clear(); // queued in the module, which frees them at unload
		return ModulePath::teardown();
	}
	uint64_t freed_ = 0;
};

// A queue in shaping with a full FIFO: every packet is freed.
class DropFull : public ModulePath {
	std::string configure() override
	{
		rig_->set_rate(q_, kSlow);
		if (send(kSlowBucket / 8) != 0)
			return "a packet of a full bucket's size was not passed";
		for (uint32_t i = 0; i < kFifo; i++)
			if (send(kLen) != 1)
				return "the FIFO did not take its packets";
		return "";
	}
	void prepare() override
	{
		skbs_ = rig_->packets(per_batch, kLen);
		freed_ = host::skb_pool().counts().freed;
	}
	void run() override { sum_ = entries(); }
	std::string check() override
	{
		std::string why = expect("taken", sum_, per_batch);
		if (why.empty())
			why = expect("freed", host::skb_pool().counts().freed - freed_, per_batch);
		skbs_.clear();
		return checked(why);
	}
	uint64_t freed_ = 0;
};

class CarPath : public ModulePath {
protected:
	std::string car_on()
	{
		return rig_->proc_write("soft_ratelimit_qos_car", "1\n") ? "" : rig_->error();
	}
	uint64_t sent_ = 0;
};

// CAR, conforming: charged, marked, sent through the transmit callback.
class CarConform : public CarPath {
	std::string configure() override
	{
		rig_->set_rate(q_, kFast);
		skbs_ = rig_->packets(per_batch, kLen);
		return car_on();
	}
	void prepare() override
	{
		if (++batches_ % (kFastBucket / ((kLen + 24) * 8) / per_batch - 1) == 0)
			rig_->set_rate(q_, kFast);
		sent_ = xmit_count();
	}
	void run() override { sum_ = entries(); }
	std::string check() override
	{
		std::string why = expect("taken", sum_, per_batch);
		if (why.empty())
			why = expect("sent", xmit_count() - sent_, per_batch);
		return checked(why);
	}
};

// CAR, not conforming: marked and handed back.
class CarExceed : public CarPath {
	std::string configure() override
	{
		rig_->set_rate(q_, kSlow);
		std::string why = car_on();
		if (!why.empty())
			return why;
		if (send(kSlowBucket / 8 - 24) != 1)
			return "a packet of a full bucket's size did not conform";
		skbs_ = rig_->packets(per_batch, kLen);
		return "";
	}
	void prepare() override { sent_ = xmit_count(); }
	void run() override { sum_ = entries(); }
	std::string check() override
	{
		std::string why = expect("taken", sum_, 0);
		if (why.empty())
			why = expect("sent", xmit_count() - sent_, 0);
		return checked(why);
	}
};

// A queue in shaping whose refill always covers what is queued: each batch
// is `n` appends and one timer interrupt, whose tasklet sends them all.
class Shaped : public ModulePath {
protected:
	std::string configure() override
	{
		rig_->set_rate(q_, kFast);
		drain_fast_bucket();
		if (send(kLen) != 1)
			return "the queue did not go into shaping";
		uint64_t before = xmit_count();
		rig_->raise_timer_irq();
		if (xmit_count() != before + 1)
			return "the interrupt did not send the queued packet";
		skbs_ = rig_->packets(per_batch, kLen);
		return "";
	}
	std::string sent_all()
	{
		std::string why = expect("taken", sum_, per_batch);
		if (why.empty())
			why = expect("sent", xmit_count() - sent_, per_batch);
		return checked(why);
	}
	uint64_t sent_ = 0;
};

// The tasklet's hand-off, per packet: the timed interrupt sends what the
// batch queued (its own fixed work is shared by the 256 packets).
class DequeueHandoff : public Shaped {
	void prepare() override
	{
		sent_ = xmit_count();
		sum_ = entries();
	}
	void run() override { rig_->raise_timer_irq(); }
	std::string check() override { return sent_all(); }
};

template <uint32_t N> class RoundTrip : public Shaped {
public:
	RoundTrip() { per_batch = N; }

private:
	void prepare() override { sent_ = xmit_count(); }
	void run() override
	{
		sum_ = entries();
		rig_->raise_timer_irq();
	}
	std::string check() override { return sent_all(); }
};

// Every queue limited: 40 ordinary ones and the QDMA queue.
class AllLimited : public ModulePath {
protected:
	std::string configure() override
	{
		int first = rig_->allocate(39); // q_ already holds one
		if (first < 0)
			return rig_->error();
		for (uint32_t i = 0; i < 40; i++)
			rig_->set_rate(i, 1000);
		rig_->proc_write("softqdma_ratelimit", "1000\n");
		return rig_->error();
	}
	std::string check() override { return checked(""); }
};

// The hard-interrupt work alone: acknowledge, 41 refills, schedule.
class IsrAlone : public AllLimited {
public:
	IsrAlone() { per_batch = 64; }

private:
	// The tasklet runs between batches, as it would after each interrupt.
	void prepare() override { host::run_softirqs(); }
	void run() override
	{
		for (uint32_t i = 0; i < per_batch; i++)
			rig_->call_timer_isr();
	}
};

// The interrupt and the tasklet it schedules, with nothing queued.
class IrqTasklet : public AllLimited {
public:
	IrqTasklet() { per_batch = 16; }

private:
	void run() override
	{
		for (uint32_t i = 0; i < per_batch; i++)
			rig_->raise_timer_irq();
	}
};

// ---- anchors ----

class DpdkMeter : public Path {
public:
	explicit DpdkMeter(bool tr, bool reload = false)
		: tr_(tr)
		, reload_(reload)
	{
	}
	std::string setup() override
	{
		std::string why = dpdk_init();
		if (!why.empty())
			return why;
		m_ = tr_ ? trtcm_new() : srtcm_new();
		return m_ ? "" : "meter configuration refused";
	}
	void run() override
	{
		green_ = tr_	 ? trtcm_checks(m_, per_batch, kLen) :
			 reload_ ? srtcm_checks_reloaded(m_, per_batch, kLen) :
				   srtcm_checks(m_, per_batch, kLen);
	}
	std::string check() override { return expect("green", green_, per_batch); }
	std::string teardown() override
	{
		meter_free(m_);
		return "";
	}

private:
	bool tr_;
	bool reload_;
	Meter *m_ = nullptr;
	uint32_t green_ = 0;
};

class Floor : public Path {
public:
	explicit Floor(int (**fn)(FloorBucket *, uint32_t))
		: fn_(fn)
	{
	}
	std::string setup() override
	{
		b_.tokens = kFastBucket;
		return "";
	}
	void prepare() override
	{
		if (b_.tokens < per_batch * kLen * 8)
			b_.tokens = kFastBucket;
	}
	void run() override
	{
		int s = 0;
		for (uint32_t i = 0; i < per_batch; i++)
			s += (*fn_)(&b_, kLen);
		sum_ = s;
	}
	std::string check() override { return expect("short", sum_, 0); }

private:
	int (**fn_)(FloorBucket *, uint32_t);
	FloorBucket b_{};
	int sum_ = 0;
};

template <class T> std::unique_ptr<Path> make()
{
	return std::make_unique<T>();
}

} // namespace

const std::vector<PathInfo> &paths()
{
	static const std::vector<PathInfo> list = {
		{ "pass_unlimited", "pass, queue not limited",
		  "the hook through its pointer: the settings' and range tests, one rate read",
		  "packet", Kind::Module, false, make<PassUnlimited> },
		{ "decide_shaping", "decision, queue in shaping (token test alone)",
		  "pktRatelimitCheckEnqueue through a pointer: the rate and the shaping flag, no lock",
		  "packet", Kind::Module, false, make<DecideShaping> },
		{ "pass_charged", "charged pass, limited queue",
		  "the hook, the token test under the queue's lock", "packet", Kind::Module, true,
		  make<PassCharged> },
		{ "append_shaping", "append while shaping",
		  "the hook, the flag, the append under the lock", "packet", Kind::Module, false,
		  make<AppendShaping> },
		{ "drop_full", "drop at a full FIFO",
		  "the hook, the flag, the limit test under the lock, the packet's free", "packet",
		  Kind::Module, false, make<DropFull> },
		{ "car_conform", "CAR, conforming (charge, mark, transmit)",
		  "the hook, charge and mark under the lock, the transmit callback", "packet",
		  Kind::Module, true, make<CarConform> },
		{ "car_exceed", "CAR, not conforming (mark, hand back)",
		  "the hook, the test and mark under the lock, hand back", "packet", Kind::Module,
		  true, make<CarExceed> },
		{ "dequeue_handoff", "dequeue hand-off (256 per interrupt)",
		  "per packet: the host's entry to line 7 (one queue's refill), the tasklet's hand-off, the callback; 256 per interrupt",
		  "packet", Kind::Module, true, make<DequeueHandoff> },
		{ "isr_41", "refill interrupt handler, 41 limited queues",
		  "the registered handler called directly: acknowledge, 41 refills, schedule the tasklet",
		  "interrupt", Kind::Module, false, make<IsrAlone> },
		{ "irq_tasklet_41", "interrupt + tasklet, 41 limited, none queued",
		  "the host's entry to line 7, the handler, the tasklet finding nothing queued",
		  "interrupt", Kind::Module, false, make<IrqTasklet> },
		{ "round_trip_256",
		  "round trip: entry, interrupt, tasklet, transmit (256 per interrupt)",
		  "per packet: the append, then the interrupt and the tasklet as in the hand-off; 256 per interrupt",
		  "packet", Kind::Module, false, make<RoundTrip<256>> },
		{ "round_trip_32",
		  "round trip: entry, interrupt, tasklet, transmit (32 per interrupt)",
		  "per packet: the append, then the interrupt and the tasklet as in the hand-off; 32 per interrupt",
		  "packet", Kind::Module, false, make<RoundTrip<32>> },
		{ "dpdk_srtcm", "DPDK srTCM color-blind check",
		  "the check inlined in a loop, no lock, the meter kept in registers across packets",
		  "packet", Kind::Anchor, false,
		  [] { return std::unique_ptr<Path>(new DpdkMeter(false)); } },
		{ "dpdk_srtcm_reload", "DPDK srTCM color-blind check, meter reloaded per packet",
		  "the same check, the meter's state, profile and clock read and written in memory per packet",
		  "packet", Kind::Anchor, false,
		  [] { return std::unique_ptr<Path>(new DpdkMeter(false, true)); } },
		{ "dpdk_trtcm", "DPDK trTCM color-blind check",
		  "the check inlined in a loop, no lock, the meter kept in registers across packets",
		  "packet", Kind::Anchor, false,
		  [] { return std::unique_ptr<Path>(new DpdkMeter(true)); } },
		{ "floor", "floor: one bucket under spin_lock_irqsave",
		  "load, compare, subtract under the lock, called through a pointer", "packet",
		  Kind::Anchor, false,
		  [] { return std::unique_ptr<Path>(new Floor(&floor_host_lock)); } },
		{ "floor_bare_lock", "floor: one bucket under a bare test-and-set lock",
		  "load, compare, subtract under a test-and-set lock, called through a pointer",
		  "packet", Kind::Anchor, false,
		  [] { return std::unique_ptr<Path>(new Floor(&floor_plain_lock)); } },
	};
	return list;
}

const PathInfo *find_path(const std::string &id)
{
	for (const PathInfo &p : paths())
		if (id == p.id)
			return &p;
	return nullptr;
}

} // namespace bench
