/*
 * Attaches to TAP devices and reads or sets link properties through ioctls. tap_open, link_mtu and
 * link_up check the name before they ask the kernel for anything, because each copies it into the
 * fixed-size ifr_name by its own length. The two link calls use a short-lived socket that is
 * closed before they return, while tap_open hands its descriptor to the caller, who then owns it.
 * The functions share no state.
 */
#include "host/net/tap_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::net {

std::string ifname_fault(const std::string &name)
{
	if (name.empty())
		return "it is empty";
	if (name.size() > kIfNameMax)
		return "it is longer than " + std::to_string(kIfNameMax) + " bytes";
	if (name == "." || name == "..")
		return "'.' and '..' name no device";
	for (unsigned char c : name) {
		if (c == '/' || c == ':' || c <= ' ' || c >= 0x7f)
			return "it holds '/', ':', white space, a control character or a byte beyond ASCII";
		// The kernel would make a name of its own of it ("tap%d" becomes
		// "tap0"), and the bridge would then look up a device it did not make.
		if (c == '%')
			return "it holds '%', which the kernel replaces with a number";
	}
	return "";
}

bool valid_ifname(const std::string &name)
{
	return ifname_fault(name).empty();
}

std::string ifname_error(const std::string &name)
{
	// One byte past the limit is kept: a 16-byte name is shown whole, a 20-byte one as its first
	// 16 bytes and three dots.
	const std::string shown =
		name.size() > kIfNameMax + 1 ? name.substr(0, kIfNameMax + 1) + "..." : name;
	return "not a valid interface name: '" + shown + "': " + ifname_fault(name);
}

int tap_open(const std::string &name, std::string *err)
{
	if (!valid_ifname(name)) {
		*err = ifname_error(name);
		return -1;
	}
	int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		// Saved at once, since building the message may change errno before the code is tested
		// again below.
		const int e = errno;
		*err = std::string("cannot open /dev/net/tun: ") + std::strerror(e);
		if (e == EACCES || e == EPERM)
			*err += " (it takes read and write permission on /dev/net/tun, and a TAP "
				"device root or the capability CAP_NET_ADMIN)";
		return -1;
	}
	// Zeroed, so a name of at most 15 bytes keeps a NUL behind it in the 16-byte ifr_name.
	struct ifreq ifr {};
	ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
	std::memcpy(ifr.ifr_name, name.data(), name.size());
	if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
		const int e = errno;
		*err = "cannot attach to TAP device " + name + ": " + std::strerror(e);
		if (e == EPERM)
			*err += " (a TAP device needs root or the capability CAP_NET_ADMIN)";
		close(fd);
		return -1;
	}
	return fd;
}

int link_mtu(const std::string &name)
{
	if (!valid_ifname(name))
		return -1;
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (s < 0)
		return -1;
	struct ifreq ifr {};
	std::memcpy(ifr.ifr_name, name.data(), name.size());
	int r = ioctl(s, SIOCGIFMTU, &ifr);
	close(s);
	return r < 0 ? -1 : ifr.ifr_mtu;
}

bool link_up(const std::string &name, std::string *err)
{
	if (!valid_ifname(name)) {
		*err = ifname_error(name);
		return false;
	}
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (s < 0) {
		*err = std::string("cannot open a socket: ") + std::strerror(errno);
		return false;
	}
	struct ifreq ifr {};
	std::memcpy(ifr.ifr_name, name.data(), name.size());
	bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
	// SIOCSIFFLAGS writes the whole flag word, so IFF_UP is added to the flags just read; a link
	// already up is left alone.
	if (ok && !(ifr.ifr_flags & IFF_UP)) {
		ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
		ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
	}
	// Before close(), which could overwrite errno.
	if (!ok)
		*err = "cannot set " + name + " up: " + std::strerror(errno);
	close(s);
	return ok;
}

bool tap_persist(int fd, const std::string &name, std::string *err)
{
	if (ioctl(fd, TUNSETPERSIST, 1) < 0) {
		*err = "cannot keep TAP device " + name + ": " + std::strerror(errno);
		return false;
	}
	return true;
}

} // namespace host::net
