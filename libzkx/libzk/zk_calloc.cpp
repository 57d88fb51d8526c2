/*
 * Allocates zeroed memory, returning null if the product wraps around or malloc fails.
 */
#include <cstdlib>

#include "libzkx.hpp"

void *zk_calloc(size_t nmemb, size_t size)
{
	size_t total = nmemb * size;

	if (nmemb != 0 && total / nmemb != size)
		return nullptr;
	void *p = malloc(total);
	if (p == nullptr)
		return nullptr;
	zk_bzero(p, total);
	return p;
}
