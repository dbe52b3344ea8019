// The module loader: insmod and rmmod as the kernel does them, on a shared
// object. insmod reads the version magic from the object's .modinfo section
// before any module code runs, refuses a wrong one as the kernel does, loads
// the object with fresh static storage, and calls its init entry (unloading
// it again when init fails). rmmod calls the exit entry and unloads.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct PktRatelimitQueue;

namespace host {

// $VELMAR_MODULE, else <exe>/../lib/soft_ratelimit.so (soft_ratelimit_plain.so
// with the production lock, which checks no lock rule)
std::string default_module_path();

// Section names and .modinfo strings of an ELF object on disk.
struct ElfInfo {
	bool ok = false;
	std::vector<std::string> sections;
	std::vector<std::string> modinfo; // "key=value" strings
};
ElfInfo elf_read(const std::string &path);

class Module {
public:
	~Module();
	// Returns 0, the init entry's non-zero result, or -ENOEXEC / -ENOENT.
	int insmod(const std::string &path = default_module_path());
	void rmmod();
	bool loaded() const { return handle_ != nullptr; }
	void *symbol(const char *name) const;
	template <class T> T *sym(const char *name) const { return static_cast<T *>(symbol(name)); }
	// The module's queue table, pktRatelimitGlobal (null when not loaded).
	PktRatelimitQueue *queue_table() const
	{
		return sym<PktRatelimitQueue>("pktRatelimitGlobal");
	}
	// Address range of the loaded object's segments.
	uintptr_t lo() const { return lo_; }
	uintptr_t hi() const { return hi_; }
	// The checks rmmod makes between the exit entry and the unmap, for a
	// caller that ran the exit entry itself and keeps the object mapped
	// (the fuzz harness, whose coverage counters must stay mapped).
	void check_exited();

private:
	void check_after_unload(uintptr_t lo, uintptr_t hi);
	void *handle_ = nullptr;
	std::string path_;
	uintptr_t lo_ = 0, hi_ = 0;
};

} // namespace host
