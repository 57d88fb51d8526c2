/*
 * Formats straight to descriptor 1 through zk_vdprintf, bypassing stdio's buffer.
 */
#include "libzkx.hpp"

int zk_printf(const char *format, ...)
{
	va_list ap;

	va_start(ap, format);
	int n = zk_vdprintf(1, format, ap);
	va_end(ap);
	return n;
}
