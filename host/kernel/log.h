// The kernel log: the bytes printk received, as the kernel stores them (the
// module prints no level prefix and the host adds none).
#pragma once
#include <string>

namespace host {

std::string klog_read();       // everything since the last clear
std::string klog_read_clear(); // read and clear in one step (dmesg -c)
void klog_clear();
size_t klog_size();

} // namespace host
