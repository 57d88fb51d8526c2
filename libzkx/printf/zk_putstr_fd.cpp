/*
 * Writes a string one byte per call, with (null) standing for a null pointer.
 */
#include "printf_impl.hpp"

int zk_putstr_fd(int fd, const char *str)
{
	size_t i = 0;

	if (str == nullptr)
		str = "(null)";
	for (; str[i] != '\0'; i++)
		zk_putchar_fd(fd, str[i]);
	return static_cast<int>(i);
}
