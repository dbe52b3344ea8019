// The kernel's formatted scan, as the module's sscanf gets it.
#pragma once
#include <cstdarg>

namespace host {
int kernel_vsscanf(const char *buf, const char *fmt, va_list ap);
}
