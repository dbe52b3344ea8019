/*
 * Runs work inside a named network namespace by giving it a short-lived thread. The name is
 * checked before it becomes part of a path, the namespace file is opened on the calling thread,
 * and the new thread joins the namespace before it runs the work. The caller waits for that
 * thread, so failures come back through plain locals.
 */
#include "host/net/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace host::net {
namespace {

constexpr const char *kNetnsDir = "/run/netns/"; // where `ip netns add` binds them

} // namespace

bool valid_netns_name(const std::string &name)
{
	if (name.empty() || name.size() > kNetnsNameMax || name[0] == '.' || name[0] == '-')
		return false;
	for (char c : name)
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		      c == '.' || c == '_' || c == '-'))
			return false;
	return true;
}

bool in_netns(const std::string &name, const std::function<void()> &work, std::string *err)
{
	if (!valid_netns_name(name)) {
		*err = "not a network namespace name: '" + name +
		       "' (letters, digits, '.', '_', '-'; at most " +
		       std::to_string(kNetnsNameMax) + " bytes)";
		return false;
	}
	const std::string path = kNetnsDir + name;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0) {
		*err = errno == ENOENT ? "no network namespace '" + name +
						 "' (make it with: ip netns add " + name + ")" :
					 "cannot open " + path + ": " + std::strerror(errno);
		return false;
	}
	int entered = 0;
	// setns with CLONE_NEWNET moves only the thread that calls it, so the change ends with this
	// one. The join below must come before entered is read and before fd is closed.
	std::thread t([&] {
		entered = setns(fd, CLONE_NEWNET) == 0 ? 0 : errno;
		if (entered == 0)
			work();
	});
	t.join();
	close(fd);
	if (entered != 0) {
		*err = "cannot enter network namespace '" + name + "': " + std::strerror(entered) +
		       (entered == EPERM ? " (needs root or CAP_SYS_ADMIN)" : "");
		return false;
	}
	return true;
}

} // namespace host::net
