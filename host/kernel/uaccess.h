// A simulated user address space. A writer's bytes are placed at a user
// address that the module only ever passes to copy_from_user, which checks the
// range like the kernel does: an address outside every mapping, or a range
// running past its mapping, is not copied (in full or in part).
#pragma once
#include <cstdint>
#include <string>

namespace host {

constexpr uint64_t kUserBase = 0x00400000; // first address handed out
constexpr uint64_t kTaskSize = 0x80000000; // end of user space (MIPS32 kuseg)

uint64_t user_map(const std::string &bytes); // returns the user address
void user_unmap(uint64_t addr);
void user_fault_next_copy(); // the next copy_from_user faults
void user_reset();

} // namespace host
