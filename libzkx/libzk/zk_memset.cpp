/*
 * Fills byte by byte; only the low eight bits of c count.
 */
#include "libzkx.hpp"

void *zk_memset(void *s, int c, size_t n)
{
	unsigned char *p = static_cast<unsigned char *>(s);

	for (size_t i = 0; i < n; i++)
		p[i] = static_cast<unsigned char>(c);
	return s;
}
