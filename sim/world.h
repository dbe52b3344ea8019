// The stand-in router one run drives: the host kernel booted fresh, the
// Wi-Fi and soft QDMA drivers started (the QDMA driver sets its dequeue
// hook), and the module, which the script loads. The drivers read virtual
// time from `now_ps`, which the run loop keeps at the instant being
// simulated.
#pragma once
#include <cstdint>

#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/loader.h"

namespace sim {

// Boots the host kernel before any driver starts.
struct BootedKernel {
	BootedKernel();
};

struct World {
	World();
	BootedKernel boot;
	uint64_t now_ps = 0; // ps: the instant the drivers stamp packets with
	host::drivers::WifiDriver wifi;
	host::drivers::QdmaDriver qdma;
	// Last: destroyed first, so the module is unloaded while its callers
	// still stand, as at a router's shutdown.
	host::Module module;
};

} // namespace sim
