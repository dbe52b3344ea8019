// The kernel's formatted scan, as the module's sscanf gets it, and the
// small character helpers the host's own parsers share with it.
#pragma once
#include <cstdarg>

namespace host {
int kernel_vsscanf(const char *buf, const char *fmt, va_list ap);

// The value of a hexadecimal digit (either case), or -1 for any other
// character: the kernel's hex_to_bin.
constexpr int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}
} // namespace host
