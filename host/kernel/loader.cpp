/*
 * Plays the kernel's part in loading and unloading a module built as a shared object. insmod reads
 * the version string straight from the ELF file, maps the object with dlopen, records the address
 * range it occupies and runs init_module; rmmod runs cleanup_module, waits for hook calls still
 * inside, and unmaps. The range outlives the mapping as plain numbers, against which the hooks,
 * interrupt handlers, tasklets and proc entries are then checked for leftovers.
 */
#include "host/kernel/loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/kernel/faults.h"
#include "host/kernel/irq.h"
#include "host/kernel/lock.h"
#include "host/kernel/proc.h"
#include "host/kernel/rcu.h"
#include "host/kernel/skb.h"
#include "host/kernel/tasklet.h"
#include "platform/hooks.h"
#include "platform/module.h"

namespace host {

// VELMAR_MODULE wins when set. Otherwise the path is taken from the executable's directory:
// /x/bin/host gives /x/bin/../lib/soft_ratelimit.so.
std::string default_module_path()
{
	if (const char *env = std::getenv("VELMAR_MODULE"))
		return env;
	char exe[4096];
	// readlink writes no terminating zero, so one byte is kept back for it.
	ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (n <= 0)
		return "soft_ratelimit.so";
	exe[n] = 0;
	std::string dir(exe);
	dir = dir.substr(0, dir.rfind('/'));
	// The production lock checks no lock rule: it runs the object built
	// without them, as a production kernel would.
	const bool production = std::strcmp(lock_kind(), "production") == 0;
	return dir + (production ? "/../lib/soft_ratelimit_plain.so" : "/../lib/soft_ratelimit.so");
}

// Leaves ok false for a file that is missing, is not 64-bit ELF, or has section headers or names
// outside the image. Sections found before a bad name stay in the result, so test ok first.
ElfInfo elf_read(const std::string &path)
{
	ElfInfo info;
	std::ifstream f(path, std::ios::binary);
	std::string img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	if (img.size() < sizeof(Elf64_Ehdr) || std::memcmp(img.data(), ELFMAG, SELFMAG) != 0 ||
	    img[EI_CLASS] != ELFCLASS64)
		return info;
	Elf64_Ehdr eh;
	std::memcpy(&eh, img.data(), sizeof(eh));
	if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Elf64_Shdr) ||
	    eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > img.size() ||
	    eh.e_shstrndx >= eh.e_shnum)
		return info;
	auto shdr = [&](unsigned i) {
		Elf64_Shdr s;
		std::memcpy(&s, img.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof(s));
		return s;
	};
	Elf64_Shdr strtab = shdr(eh.e_shstrndx);
	for (unsigned i = 0; i < eh.e_shnum; i++) {
		Elf64_Shdr s = shdr(i);
		if (strtab.sh_offset + s.sh_name >= img.size())
			return info;
		std::string name(img.c_str() + strtab.sh_offset + s.sh_name);
		info.sections.push_back(name);
		if (name == ".modinfo" && s.sh_type != SHT_NOBITS &&
		    s.sh_offset + s.sh_size <= img.size()) {
			std::string data = img.substr(s.sh_offset, s.sh_size);
			size_t p = 0;
			// Entries are zero-terminated strings, possibly with extra zeros between them. For
			// "a=1", two zeros, "b=2" (8 bytes), p goes 0, 4, 5: the empty string at 4 is skipped,
			// and the last entry, lacking a zero, ends at the data's size.
			while (p < data.size()) {
				size_t e = data.find('\0', p);
				if (e == std::string::npos)
					e = data.size();
				if (e > p)
					info.modinfo.push_back(data.substr(p, e - p));
				p = e + 1;
			}
		}
	}
	info.ok = true;
	return info;
}

namespace {

struct RangeQuery {
	const char *path;
	uintptr_t lo, hi;
};

// Called by dl_iterate_phdr for each loaded object; returning 1 ends the walk. The result spans
// all PT_LOAD segments, gaps included: segments at base (0x1000 bytes) and base + 0x2000 (0x500
// bytes) give base to base + 0x2500. With no name match both ends stay 0, a range that contains no
// address.
int find_range(struct dl_phdr_info *info, size_t, void *arg)
{
	RangeQuery *q = static_cast<RangeQuery *>(arg);
	if (!info->dlpi_name || std::strcmp(info->dlpi_name, q->path) != 0)
		return 0;
	for (int i = 0; i < info->dlpi_phnum; i++) {
		const ElfW(Phdr) &ph = info->dlpi_phdr[i];
		if (ph.p_type != PT_LOAD)
			continue;
		uintptr_t a = info->dlpi_addr + ph.p_vaddr, b = a + ph.p_memsz;
		if (q->lo == 0 || a < q->lo)
			q->lo = a;
		if (b > q->hi)
			q->hi = b;
	}
	return 1;
}

std::string module_name(const std::string &path)
{
	// Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string.
	std::string base = path.substr(path.rfind('/') + 1);
	return base.substr(0, base.find('.'));
}

bool in(const void *p, uintptr_t lo, uintptr_t hi)
{
	uintptr_t a = reinterpret_cast<uintptr_t>(p);
	return a >= lo && a < hi;
}

} // namespace

Module::~Module()
{
	if (handle_)
		rmmod();
}

int Module::insmod(const std::string &path)
{
	if (handle_)
		return -EBUSY; // "File exists" in the kernel; one copy at a time here
	ElfInfo info = elf_read(path);
	if (!info.ok)
		return -ENOENT;
	std::string magic;
	for (const std::string &kv : info.modinfo)
		if (kv.rfind("vermagic=", 0) == 0)
			magic = kv.substr(9);
	std::string name = module_name(path);
	if (magic.empty()) {
		printk("%s: no symbol version for module_layout\n", name.c_str());
		return -8; // ENOEXEC
	}
	// Compared before dlopen, so none of a mismatched module's code gets to run, not even its
	// constructors.
	if (magic != VERMAGIC_STRING) {
		printk("%s: version magic '%s' should be '%s'\n", name.c_str(), magic.c_str(),
		       VERMAGIC_STRING);
		return -8;
	}
	// RTLD_NOW makes an unresolved function fail the load here instead of at its first call.
	void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!h) {
		report(std::string("dlopen: ") + dlerror());
		return -8;
	}
	auto init = reinterpret_cast<int (*)(void)>(dlsym(h, "init_module"));
	// Both entries are required now, because rmmod calls cleanup_module without testing for null.
	if (!init || !dlsym(h, "cleanup_module")) {
		dlclose(h);
		report("module has no init_module or cleanup_module");
		return -8;
	}
	// Recorded before init runs, so symbol() already works during it and a failed init has a range
	// to check.
	handle_ = h;
	path_ = path;
	RangeQuery q{ path.c_str(), 0, 0 };
	dl_iterate_phdr(find_range, &q);
	lo_ = q.lo;
	hi_ = q.hi;
	int r = init();
	if (r != 0) {
		// A failed init leaves nothing behind; the kernel frees the module.
		uintptr_t lo = lo_, hi = hi_;
		dlclose(h);
		handle_ = nullptr;
		check_after_unload(lo, hi);
	}
	return r;
}

void Module::rmmod()
{
	if (!handle_)
		return;
	auto exit = reinterpret_cast<void (*)(void)>(dlsym(handle_, "cleanup_module"));
	exit();
	uintptr_t lo = lo_, hi = hi_;
	// A driver's call still under way would return into unmapped text, as
	// an oops on the router; the host reports it and lets the call finish
	// before it unmaps.
	if (rcu_calls_inside(lo, hi)) {
		report("a hook call is still inside the module at its unload");
		rcu_wait_calls_inside(lo, hi);
	}
	// Unmapping has to follow the wait, and the checks below follow the unmapping, so they use the
	// copied range and never read through it.
	dlclose(handle_);
	handle_ = nullptr;
	lockdep_forget(lo, hi);
	check_after_unload(lo, hi);
}

// Makes rmmod's checks but neither waits nor unmaps. The module must have run its cleanup_module
// already, or its live hooks and handlers would be reported.
void Module::check_exited()
{
	if (rcu_calls_inside(lo_, hi_))
		report("a hook call is still inside the module at its unload");
	check_after_unload(lo_, hi_);
}

void *Module::symbol(const char *name) const
{
	return handle_ ? dlsym(handle_, name) : nullptr;
}

// Nothing the kernel keeps may point into a module that is gone.
void Module::check_after_unload(uintptr_t lo, uintptr_t hi)
{
	const void *hooks[] = {
		reinterpret_cast<const void *>(soft_ratelimit_enqueue_hook),
		reinterpret_cast<const void *>(soft_ratelimit_set_queue_hook),
		reinterpret_cast<const void *>(soft_ratelimit_allocatequeue_hook),
		reinterpret_cast<const void *>(soft_ratelimit_recyclequeue_hook),
		reinterpret_cast<const void *>(soft_qdma_ratelimit_enqueue_hook),
		reinterpret_cast<const void *>(soft_qdma_ratelimit_dequeue_hook),
	};
	for (const void *p : hooks)
		if (in(p, lo, hi))
			report("a hook still points into the unloaded module");
	for (unsigned line = 0; line < kIrqLines; line++)
		if (in(irq_handler_address(line), lo, hi))
			report("interrupt line " + std::to_string(line) +
			       " still has a handler in the unloaded module");
	if (tasklets_pending_in(lo, hi))
		report("a tasklet of the unloaded module is still scheduled");
	if (proc_handlers_in(lo, hi))
		report("a proc entry still has handlers in the unloaded module");
	// Buffers are found by their owner mark, not by address, so this check does not depend on the
	// range.
	uint64_t held = skb_pool().count(SkbOwner::Module);
	if (held)
		report(std::to_string(held) + " packet buffers still held by the unloaded module");
}

} // namespace host
