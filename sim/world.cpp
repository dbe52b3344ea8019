/*
 * Resets the host kernel and gives both drivers now_ps as their clock.
 */
#include "sim/world.h"

#include "host/kernel/host.h"

namespace sim {

BootedKernel::BootedKernel()
{
	host::kernel_reset();
}

World::World()
	: wifi([this] { return now_ps; })
	, qdma([this] { return now_ps; })
{
}

} // namespace sim
