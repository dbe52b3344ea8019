// The proc file system: entries by path relative to the proc root, in
// 2.6.36 style with read_proc/write_proc handlers. The platform directory
// "velmar" exists from boot. Reads and writes go through the handlers with
// the kernel's conventions; a write's bytes come from simulated user memory.
// Each read or write is an open and one call: it either finds the entry
// and runs its handler to the end (removal waits for it), or finds none and
// fails as a removed file does (kProcNoFile).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct ProcRead {
	int result = 0;	   // what the read handler returned (or 0 without one)
	std::string bytes; // what the reader received
};

// One read() call of `count` bytes at offset 0, as cat's first read.
ProcRead proc_read(const std::string &path, int count = 4096);
// One write() call with these bytes, placed in user memory first.
long proc_write(const std::string &path, const std::string &bytes);
// One write() call from an arbitrary user address.
long proc_write_at(const std::string &path, uint64_t user_addr, unsigned long count);

bool proc_exists(const std::string &path);
unsigned proc_mode(const std::string &path);  // st_mode of the entry, 0 if absent
std::vector<std::string> proc_list();	      // every entry path, sorted
std::vector<std::string> proc_creation_log(); // every create call, in order
std::vector<std::string> proc_removal_log();  // every remove call, in order
// Makes the n-th create_proc_entry from now (1 = the next one) fail.
void proc_fail_nth(unsigned n);
// Is any handler of a present entry inside [lo, hi)?
bool proc_handlers_in(uintptr_t lo, uintptr_t hi);
void proc_reset();

constexpr long kProcNoFile = -2; // ENOENT: no such entry

} // namespace host
