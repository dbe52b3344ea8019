// One reset for the machine and the chip on it.
#include "host/machine/machine.h"
#include "host/soc/bus.h"

namespace host {

void machine_reset(const ChipConfig &chip)
{
	// The devices first: they cancel their events on the old timeline.
	soc_reset();
	machine().reset(chip);
}

} // namespace host
