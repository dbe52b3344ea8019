// One call that brings the host's kernel back to its boot state, for a fresh
// machine in every test.
#pragma once

namespace host {
void kernel_reset();
}
