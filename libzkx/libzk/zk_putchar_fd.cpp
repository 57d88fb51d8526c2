/*
 * Writes one byte unbuffered, returning write's own result.
 */
#include <unistd.h>

#include "libzkx.hpp"

int zk_putchar_fd(int fd, char c)
{
	return static_cast<int>(write(fd, &c, 1));
}
