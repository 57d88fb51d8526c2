/*
 * Gathers its variable arguments and returns what zk_vdprintf makes of them.
 */
#include "libzkx.hpp"

int zk_dprintf(int fd, const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	int n = zk_vdprintf(fd, format, ap);
	va_end(ap);
	return n;
}
