// Named network namespaces, as `ip netns` makes them (a file under
// /run/netns), for putting the bridge's TAP devices where the traffic is.
// The bridge itself stays in its own namespace: a TAP descriptor works
// from anywhere once the device exists.
#pragma once
#include <functional>
#include <string>

namespace host::net {

constexpr unsigned kNetnsNameMax = 64; // bytes of a namespace name we accept

// Is the name one `ip netns` makes (1..64 bytes of letters, digits, '.',
// '_', '-'; not starting with '.' or '-')?
bool valid_netns_name(const std::string &name);

// Runs `work` on a thread of its own that has entered namespace `name` (the
// caller's threads never change namespace). False with *err set when the
// namespace does not exist or cannot be entered; `work` reports its own
// failures through what it captures.
bool in_netns(const std::string &name, const std::function<void()> &work, std::string *err);

} // namespace host::net
