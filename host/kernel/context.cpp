/*
 * Gives each thread a CpuContext of its own, starting outside any interrupt.
 */
#include "host/kernel/context.h"

namespace host {

CpuContext &cpu()
{
	thread_local CpuContext ctx;
	return ctx;
}

} // namespace host
