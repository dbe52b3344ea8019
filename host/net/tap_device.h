// TAP devices of this machine's kernel: one file descriptor per device, on
// which every read() returns one whole Ethernet frame and every write()
// sends one (no packet-information header, no offloads, so frames are at
// most the link's MTU plus the Ethernet header).
#pragma once
#include <string>

namespace host::net {

constexpr unsigned kIfNameMax = 15; // bytes of an interface name, without the NUL

// Attaches to the TAP device `name`, creating it when it does not exist (a
// created device goes away when the descriptor is closed; one made with
// `ip tuntap add` stays). The descriptor is non-blocking and close-on-exec.
// Returns it, or -1 with *err set.
int tap_open(const std::string &name, std::string *err);

// The link's MTU in bytes, or -1 when it cannot be read.
int link_mtu(const std::string &name);

// Sets the link administratively up. False with *err set.
bool link_up(const std::string &name, std::string *err);

// Makes the TAP device of `fd` stay when its last descriptor closes (as
// one made with `ip tuntap add` does). False with *err set.
bool tap_persist(int fd, const std::string &name, std::string *err);

// Is the name one the kernel takes for an interface as it is (1..15 bytes,
// no '/', ':' or white space, not "." or "..", no '%', which the kernel
// would replace with a number)?
bool valid_ifname(const std::string &name);

// Why `name` is no valid interface name ("" when it is one).
std::string ifname_fault(const std::string &name);

// "not a valid interface name: 'NAME': WHY", the name cut to 16 bytes.
std::string ifname_error(const std::string &name);

} // namespace host::net
