/*
 * Prints a signed number as an optional minus and its magnitude.
 */
#include "printf_impl.hpp"

int zk_dprintl_base(int fd, long long n, const char *base)
{
	unsigned long long magnitude = static_cast<unsigned long long>(n);
	int count = 0;

	if (base == nullptr)
		return -1;
	if (n < 0) {
		count += zk_putchar_fd(fd, '-');
		// Negating in unsigned arithmetic keeps even the lowest long long exact.
		magnitude = 0 - magnitude;
	}
	count += zk_dprintul_base(fd, magnitude, base);
	return count >= 1 ? count : -1;
}
