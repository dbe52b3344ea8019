// What the drivers and the pool have seen, summed over both paths: every
// stress test closes its books with it.
#pragma once
#include <cstdint>

#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/skb.h"

namespace velmar_test {

struct Totals {
	uint64_t sent = 0, passed = 0, xmit = 0, freed = 0;
};

inline Totals totals(const host::drivers::WifiDriver &wifi, const host::drivers::QdmaDriver &qdma)
{
	Totals t;
	for (uint32_t i = 0; i <= host::drivers::WifiDriver::kQueues; i++) {
		host::drivers::QueueStats s = wifi.stats(i);
		t.sent += s.sent;
		t.passed += s.passed;
		t.xmit += s.xmit;
	}
	host::drivers::QueueStats s = qdma.stats();
	t.sent += s.sent;
	t.passed += s.passed;
	t.xmit += s.xmit;
	t.freed = host::skb_pool().counts().freed;
	return t;
}

} // namespace velmar_test
