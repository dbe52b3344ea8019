// `ratelimit-sim bridge`: the module as a real userspace shaper between two
// TAP devices of this machine, in real time.
#pragma once

namespace bridge {

// argv[0] is "bridge". Returns the process's exit status.
int bridge_main(int argc, char **argv);

} // namespace bridge
