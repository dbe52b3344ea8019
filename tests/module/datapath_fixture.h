// The module loaded, with the host's Wi-Fi and QDMA drivers as its callers.
// Queues are put into the state a test needs by writing their records
// directly; packets go through the drivers, so every one is accounted for
// and every hand-off is checked for a held spinlock.
#pragma once
#include <memory>
#include <vector>

#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/irq.h"
#include "host/kernel/skb.h"
#include "support/fixture.h"

namespace velmar_test {

constexpr unsigned kQdma = 1000; // "entry": the QDMA entry rather than an index

class DatapathTest : public ModuleTest {
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		wifi = std::make_unique<host::drivers::WifiDriver>();
		qdma = std::make_unique<host::drivers::QdmaDriver>();
		auto record = [this](const host::drivers::HandOff &h) { handoffs.push_back(h); };
		wifi->set_observer(record);
		qdma->set_observer(record);
	}

	void TearDown() override
	{
		mod.rmmod(); // frees what is still queued
		EXPECT_EQ(host::skb_pool().counts().live, 0u) << "packets not accounted for";
		EXPECT_EQ(host::skb_pool().counts().errors, 0u);
		qdma.reset();
		wifi.reset();
		ModuleTest::TearDown();
	}

	// Makes queue idx limited with the given bucket (bits), as configuration
	// would leave it, with the Wi-Fi driver's callback for queues 0..39.
	void limit(unsigned idx, u32 token_max, u32 q_token, u32 per_interval = 0)
	{
		PktRatelimitQueue &r = q(idx);
		r.rate_limit = 1000;
		r.rate = 1000;
		r.token_max = token_max;
		r.q_token = q_token;
		r.token_per_interval = per_interval;
		if (idx < 40)
			r.xmit = host::drivers::WifiDriver::xmit_for(idx);
	}
	void shape(unsigned idx) { shaping()[idx] = 1; }
	bool shaping_flag(unsigned idx) { return shaping()[idx] != 0; }

	// One timer interrupt: the refill, then the dequeue tasklet.
	void tick(int n = 1)
	{
		for (int i = 0; i < n; i++)
			host::irq_raise(7);
	}

	// Sends on the ordinary entry (idx) or, for kQdma, the QDMA entry.
	host::drivers::SendResult send(unsigned entry, u32 len, u32 mark = 0)
	{
		return entry == kQdma ? qdma->send(len, mark) : wifi->send(entry, len, mark);
	}

	std::unique_ptr<host::drivers::WifiDriver> wifi;
	std::unique_ptr<host::drivers::QdmaDriver> qdma;
	std::vector<host::drivers::HandOff> handoffs; // packets handed on, in order
};

} // namespace velmar_test
