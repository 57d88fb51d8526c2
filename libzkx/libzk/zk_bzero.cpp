/*
 * Clears n bytes by asking zk_memset for a zero fill.
 */
#include "libzkx.hpp"

void zk_bzero(void *s, size_t n)
{
	zk_memset(s, 0, n);
}
