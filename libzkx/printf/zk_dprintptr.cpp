/*
 * Prints a pointer as 0x and lower-case hexadecimal, or (nil); the 2 added counts the prefix.
 */
#include <cstdint>

#include "printf_impl.hpp"

int zk_dprintptr(int fd, void *ptr)
{
	if (ptr == nullptr)
		return zk_putstr_fd(fd, "(nil)");
	zk_putstr_fd(fd, "0x");
	return zk_dprintul_base(fd, reinterpret_cast<uintptr_t>(ptr), "0123456789abcdef") + 2;
}
