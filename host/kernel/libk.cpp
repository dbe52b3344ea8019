// Kernel library routines the module calls. sprintf, memset, memcpy and
// strcmp are the C library's own, which format and compare as the kernel's
// do for everything the module uses. sscanf is not: the kernel's scan takes
// no '+' sign, counts white space by its own table, and wraps numbers that do
// not fit instead of saturating them, so the host provides the kernel's.
#include "host/kernel/libk.h"

#include "platform/kernel.h"

extern "C" u64 div_u64(u64 dividend, u32 divisor)
{
	return dividend / divisor;
}
extern "C" s64 div_s64(s64 dividend, s32 divisor)
{
	return dividend / divisor;
}

namespace {

// The kernel's ctype: space, \t \n \v \f \r, and 0xA0 (Latin-1 no-break space).
bool k_isspace(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0;
}
bool k_isdigit(unsigned char c)
{
	return c >= '0' && c <= '9';
}
bool k_isxdigit(unsigned char c)
{
	return k_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
unsigned char k_tolower(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

const char *skip_spaces(const char *s)
{
	while (k_isspace(static_cast<unsigned char>(*s)))
		s++;
	return s;
}

unsigned guess_base(const char *cp)
{
	if (cp[0] == '0') {
		if (k_tolower(static_cast<unsigned char>(cp[1])) == 'x' &&
		    k_isxdigit(static_cast<unsigned char>(cp[2])))
			return 16;
		return 8;
	}
	return 10;
}

// simple_strtoull: digits of the base, wrapping modulo 2^64.
u64 k_strtoull(const char *cp, const char **endp, unsigned base)
{
	u64 result = 0;

	if (!base)
		base = guess_base(cp);
	if (base == 16 && cp[0] == '0' && k_tolower(static_cast<unsigned char>(cp[1])) == 'x')
		cp += 2;
	while (k_isxdigit(static_cast<unsigned char>(*cp))) {
		unsigned char c = static_cast<unsigned char>(*cp);
		unsigned value = k_isdigit(c) ? c - '0' : k_tolower(c) - 'a' + 10;
		if (value >= base)
			break;
		result = result * base + value;
		cp++;
	}
	*endp = cp;
	return result;
}

u64 k_strtoll(const char *cp, const char **endp, unsigned base)
{
	if (*cp == '-')
		return 0 - k_strtoull(cp + 1, endp, base);
	return k_strtoull(cp, endp, base);
}

int skip_atoi(const char **s)
{
	int i = 0;
	while (k_isdigit(static_cast<unsigned char>(**s)))
		i = i * 10 + *((*s)++) - '0';
	return i;
}

void store_int(va_list *ap, int qualifier, bool is_sign, u64 v)
{
	switch (qualifier) {
	case 'H': // hh
		if (is_sign)
			*va_arg(*ap, signed char *) = static_cast<signed char>(v);
		else
			*va_arg(*ap, unsigned char *) = static_cast<unsigned char>(v);
		break;
	case 'h':
		if (is_sign)
			*va_arg(*ap, short *) = static_cast<short>(v);
		else
			*va_arg(*ap, unsigned short *) = static_cast<unsigned short>(v);
		break;
	case 'l':
	case 'z':
		if (is_sign)
			*va_arg(*ap, long *) = static_cast<long>(v);
		else
			*va_arg(*ap, unsigned long *) = static_cast<unsigned long>(v);
		break;
	case 'L': // ll
		if (is_sign)
			*va_arg(*ap, long long *) = static_cast<long long>(v);
		else
			*va_arg(*ap, unsigned long long *) = v;
		break;
	default:
		if (is_sign)
			*va_arg(*ap, int *) = static_cast<int>(v);
		else
			*va_arg(*ap, unsigned int *) = static_cast<unsigned int>(v);
		break;
	}
}

// The kernel's vsscanf: conversions c, s, n, o, x, X, i, d, u and %%, with
// field widths for c and s, h/hh/l/ll/z qualifiers and %* to skip a field.
// The scan ends when the format or the input runs out, or at the first item
// that does not match; it returns the number of items stored.
int k_vsscanf(const char *buf, const char *fmt, va_list *ap)
{
	const char *str = buf;
	int num = 0;

	while (*fmt && *str) {
		if (k_isspace(static_cast<unsigned char>(*fmt))) {
			fmt = skip_spaces(++fmt);
			str = skip_spaces(str);
		}
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;
		if (*fmt == '*') {
			while (!k_isspace(static_cast<unsigned char>(*fmt)) && *fmt != '%' && *fmt)
				fmt++;
			while (!k_isspace(static_cast<unsigned char>(*str)) && *str)
				str++;
			continue;
		}
		int field_width = -1;
		if (k_isdigit(static_cast<unsigned char>(*fmt)))
			field_width = skip_atoi(&fmt);
		int qualifier = -1;
		if (*fmt == 'h' || k_tolower(static_cast<unsigned char>(*fmt)) == 'l' ||
		    k_tolower(static_cast<unsigned char>(*fmt)) == 'z') {
			qualifier = static_cast<unsigned char>(*fmt++);
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}
		if (!*fmt || !*str)
			break;

		unsigned base = 10;
		bool is_sign = false;
		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(*ap, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(*ap, char *);
			if (field_width == -1)
				field_width = S32_MAX;
			str = skip_spaces(str);
			while (*str && !k_isspace(static_cast<unsigned char>(*str)) &&
			       field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case 'n': *va_arg(*ap, int *) = static_cast<int>(str - buf); continue;
		case 'o': base = 8; break;
		case 'x':
		case 'X': base = 16; break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd': is_sign = true; break;
		case 'u': break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default: return num;
		}

		str = skip_spaces(str);
		unsigned char digit = static_cast<unsigned char>(*str);
		if (is_sign && digit == '-')
			digit = static_cast<unsigned char>(str[1]);
		if (!digit || (base == 16 && !k_isxdigit(digit)) ||
		    (base == 10 && !k_isdigit(digit)) ||
		    (base == 8 && (!k_isdigit(digit) || digit > '7')) ||
		    (base == 0 && !k_isdigit(digit)))
			break;
		const char *next;
		u64 v = is_sign ? k_strtoll(str, &next, base) : k_strtoull(str, &next, base);
		store_int(ap, qualifier, is_sign, v);
		num++;
		str = next;
	}
	return num;
}

} // namespace

int host::kernel_vsscanf(const char *buf, const char *fmt, va_list ap)
{
	va_list copy;
	va_copy(copy, ap);
	int n = k_vsscanf(buf, fmt, &copy);
	va_end(copy);
	return n;
}

extern "C" int sscanf(const char *buf, const char *fmt, ...) noexcept
{
	va_list ap;
	va_start(ap, fmt);
	int n = k_vsscanf(buf, fmt, &ap);
	va_end(ap);
	return n;
}
