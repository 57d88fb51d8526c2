/*
 * Prints n in lower-case hexadecimal, without prefix or padding.
 */
#include "printf_impl.hpp"

int zk_dprintx(int fd, unsigned int n)
{
	return zk_dprintul_base(fd, n, "0123456789abcdef");
}
