#include "host/kernel/proc.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "host/kernel/faults.h"
#include "host/kernel/uaccess.h"
#include "platform/kernel.h"

namespace host {
namespace {

constexpr unsigned kIfReg = 0100000;
constexpr unsigned kIfDir = 0040000;
constexpr unsigned kIrugo = 0444;

struct Entry {
	proc_dir_entry pde{};
	unsigned mode = 0;
	unsigned users = 0; // handlers running now (pde_users); guarded by mu
};

std::mutex mu;
std::condition_variable users_left; // an entry's users went to 0
std::map<std::string, std::shared_ptr<Entry>> entries;
std::set<std::string> dirs = { "velmar" };
std::vector<std::string> creations;
std::vector<std::string> removals;
unsigned fail_countdown = 0; // 0: no fault armed

std::shared_ptr<Entry> find(const std::string &path)
{
	std::lock_guard<std::mutex> g(mu);
	auto it = entries.find(path);
	return it == entries.end() ? nullptr : it->second;
}

// A reader or writer of an entry, from the lookup to the handler's return:
// while it lives, remove_proc_entry waits (2.6.36's pde_users). The lookup
// and the count are one step, so an entry on its way out is not found.
class Use {
public:
	explicit Use(const std::string &path)
	{
		std::lock_guard<std::mutex> g(mu);
		auto it = entries.find(path);
		if (it == entries.end())
			return;
		e_ = it->second;
		e_->users++;
	}
	~Use()
	{
		if (!e_)
			return;
		std::lock_guard<std::mutex> g(mu);
		if (--e_->users == 0)
			users_left.notify_all();
	}
	Use(const Use &) = delete;
	Use &operator=(const Use &) = delete;
	Entry *operator->() const { return e_.get(); }
	explicit operator bool() const { return e_ != nullptr; }

private:
	std::shared_ptr<Entry> e_;
};

} // namespace

ProcRead proc_read(const std::string &path, int count)
{
	ProcRead r;
	Use e(path);
	if (!e) {
		r.result = static_cast<int>(kProcNoFile);
		return r;
	}
	if (!e->pde.read_proc)
		return r; // no read handler: the kernel reads it as empty
	std::vector<char> page(4096, 0);
	char *start = nullptr;
	int eof = 0;
	int n = e->pde.read_proc(page.data(), &start, 0, count, &eof, e->pde.data);
	r.result = n;
	if (n > 0) {
		const char *from = start ? start : page.data();
		r.bytes.assign(from, static_cast<size_t>(n < count ? n : count));
	}
	return r;
}

long proc_write_at(const std::string &path, uint64_t user_addr, unsigned long count)
{
	Use e(path);
	if (!e)
		return kProcNoFile;
	if (!e->pde.write_proc)
		return -EIO; // 2.6.36 proc_file_write without a write handler
	return e->pde.write_proc(nullptr, reinterpret_cast<const char *>(user_addr), count,
				 e->pde.data);
}

long proc_write(const std::string &path, const std::string &bytes)
{
	uint64_t addr = user_map(bytes);
	long r = proc_write_at(path, addr, bytes.size());
	user_unmap(addr);
	return r;
}

bool proc_exists(const std::string &path)
{
	return find(path) != nullptr;
}

unsigned proc_mode(const std::string &path)
{
	std::shared_ptr<Entry> e = find(path);
	return e ? e->mode : 0;
}

std::vector<std::string> proc_list()
{
	std::lock_guard<std::mutex> g(mu);
	std::vector<std::string> out;
	for (auto &kv : entries)
		out.push_back(kv.first);
	return out;
}

std::vector<std::string> proc_creation_log()
{
	std::lock_guard<std::mutex> g(mu);
	return creations;
}

std::vector<std::string> proc_removal_log()
{
	std::lock_guard<std::mutex> g(mu);
	return removals;
}

void proc_fail_nth(unsigned n)
{
	std::lock_guard<std::mutex> g(mu);
	fail_countdown = n;
}

bool proc_handlers_in(uintptr_t lo, uintptr_t hi)
{
	std::lock_guard<std::mutex> g(mu);
	for (auto &kv : entries) {
		uintptr_t r = reinterpret_cast<uintptr_t>(kv.second->pde.read_proc);
		uintptr_t w = reinterpret_cast<uintptr_t>(kv.second->pde.write_proc);
		if ((r >= lo && r < hi) || (w >= lo && w < hi))
			return true;
	}
	return false;
}

void proc_reset()
{
	std::lock_guard<std::mutex> g(mu);
	entries.clear();
	dirs = { "velmar" };
	creations.clear();
	removals.clear();
	fail_countdown = 0;
}

} // namespace host

extern "C" struct proc_dir_entry *create_proc_entry(const char *name, umode_t mode,
						    struct proc_dir_entry *parent)
{
	std::lock_guard<std::mutex> g(host::mu);
	std::string path = name ? name : "";
	host::creations.push_back(path);
	if (host::fail_countdown && --host::fail_countdown == 0)
		return nullptr; // as if the kernel ran out of memory
	if (parent) {
		host::report("create_proc_entry with a parent: not modelled");
		return nullptr;
	}
	size_t slash = path.rfind('/');
	std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
	if (path.empty() || (!dir.empty() && !host::dirs.count(dir)) || host::entries.count(path))
		return nullptr;
	auto e = std::make_shared<host::Entry>();
	// proc_create: a mode without permission bits becomes readable by all.
	unsigned m = mode;
	if ((m & 0777) == 0)
		m |= host::kIrugo;
	e->mode = (m & host::kIfDir) ? m : (m | host::kIfReg);
	host::entries[path] = e;
	return &e->pde;
}

// Context: process; sleeps. Unlinks the entry, so no new reader or writer
// finds it, then waits for the handlers still running on other CPUs, as
// 2.6.36 does: once it returns, no handler of the entry runs.
extern "C" void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	std::unique_lock<std::mutex> g(host::mu);
	std::string path = name ? name : "";
	host::removals.push_back(path);
	auto it = host::entries.find(path);
	if (parent || it == host::entries.end()) {
		g.unlock();
		host::report("remove_proc_entry of '" + path + "' which does not exist");
		return;
	}
	std::shared_ptr<host::Entry> e = it->second;
	host::entries.erase(it);
	host::users_left.wait(g, [&] { return e->users == 0; });
}
