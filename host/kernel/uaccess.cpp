/*
 * Simulates user memory as a map from start address to bytes, and copies out of it with the
 * kernel's partial-copy results. Tests of a range, a one-shot fault and the mappings share one
 * mutex.
 */
#include "host/kernel/uaccess.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel.h"

namespace host {
namespace {
std::mutex mu;
std::map<uint64_t, std::vector<unsigned char>> maps; // start -> bytes
uint64_t next_addr = kUserBase;
bool fault_next = false;
} // namespace

// Addresses advance by whole pages: 5000 bytes take two pages plus the guard, 12288 in all, and an
// empty string still uses one page.
uint64_t user_map(const std::string &bytes)
{
	std::lock_guard<std::mutex> g(mu);
	uint64_t addr = next_addr;
	// Leave an unmapped guard page after each mapping.
	next_addr += ((bytes.size() + 4095) / 4096 + 1) * 4096;
	if (next_addr >= kTaskSize)
		next_addr = kUserBase;
	maps[addr].assign(bytes.begin(), bytes.end());
	return addr;
}

void user_unmap(uint64_t addr)
{
	std::lock_guard<std::mutex> g(mu);
	maps.erase(addr);
}

void user_fault_next_copy()
{
	std::lock_guard<std::mutex> g(mu);
	fault_next = true;
}

void user_reset()
{
	std::lock_guard<std::mutex> g(mu);
	maps.clear();
	next_addr = kUserBase;
	fault_next = false;
}

} // namespace host

extern "C" unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	std::lock_guard<std::mutex> g(host::mu);
	uint64_t a = reinterpret_cast<uintptr_t>(from);
	unsigned long copied = 0;

	// An empty copy returns before the fault check, so it leaves an armed fault for the next real
	// copy.
	if (n == 0)
		return 0;
	if (host::fault_next) {
		host::fault_next = false;
	} else if (a < host::kTaskSize && n <= host::kTaskSize - a) { // access_ok
		// upper_bound finds the first mapping that starts beyond the address; the one before it is
		// the only candidate.
		auto it = host::maps.upper_bound(a);
		if (it != host::maps.begin()) {
			--it;
			uint64_t start = it->first, size = it->second.size();
			if (a >= start && a < start + size) {
				// With 10 bytes mapped, a copy of 8 from offset 6 gets 4, zeroes the other 4 and
				// returns 4.
				uint64_t avail = start + size - a;
				copied = static_cast<unsigned long>(avail < n ? avail : n);
				std::memcpy(to, it->second.data() + (a - start), copied);
			}
		}
	}
	// As the kernel does, the part that could not be copied is zeroed.
	std::memset(static_cast<char *>(to) + copied, 0, n - copied);
	return n - copied;
}
