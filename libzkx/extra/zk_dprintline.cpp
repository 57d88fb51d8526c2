/*
 * Gathers its variable arguments into a va_list and leaves the work to zk_vdprintline.
 */
#include "libzkx.hpp"

int zk_dprintline(int fd, const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	int n = zk_vdprintline(fd, format, ap);
	va_end(ap);
	return n;
}
