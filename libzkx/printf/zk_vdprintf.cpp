/*
 * Walks the format, alternating plain text with conversions, and adds up the counts they return.
 */
#include "printf_impl.hpp"

static int zk_dprintseg(int fd, const char *str)
{
	size_t i = 0;

	// The first character goes out untested, so an unrecognised % prints as text and the walk
	// always advances.
	do
		zk_putchar_fd(fd, str[i++]);
	while (str[i] != '\0' && zk_skipflag(str + i) == 0);
	return static_cast<int>(i);
}

int zk_vdprintf(int fd, const char *format, va_list va)
{
	if (format == nullptr)
		return -1;
	// A local copy passed down by reference is shared by every layer on any ABI.
	va_list ap;
	va_copy(ap, va);
	unsigned int total = 0;
	while (*format != '\0') {
		int k = zk_skipflag(format);
		if (k == 0) {
			int n = zk_dprintseg(fd, format);
			total += static_cast<unsigned int>(n);
			format += n;
			continue;
		}
		if (k == -1) {
			va_end(ap);
			return -1;
		}
		int r = zk_dprintflag(fd, format, ap);
		if (r == -1) {
			va_end(ap);
			return -1;
		}
		total += static_cast<unsigned int>(r);
		// In a format ending in %5, k counts the terminator as the conversion, so adding it would
		// step past the end.
		if (format[k - 1] == '\0')
			break;
		format += k;
	}
	va_end(ap);
	return static_cast<int>(total);
}
