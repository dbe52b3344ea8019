// The kernel log: the bytes printk received, as the kernel stores them (the
// module prints no level prefix and the host adds none). Like the kernel's
// log buffer it holds only the latest of them: once kKlogMax bytes are held,
// the oldest lines give way to new ones, so that a module printing for each
// packet cannot grow the process without end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

constexpr size_t kKlogMax = size_t(1) << 20; // bytes a read shows at most (log_buf_len)

std::string klog_read();       // everything since the last clear that is still held
std::string klog_read_clear(); // read and clear in one step (dmesg -c)
void klog_clear();
size_t klog_size();
// What was logged after `*mark` (0 at first) and is still held; `*mark`
// becomes the current end, for a reader that follows the log.
std::string klog_read_since(uint64_t *mark);

} // namespace host
