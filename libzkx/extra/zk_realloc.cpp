#include <cstdlib>

#include "libzkx.hpp"

void *zk_realloc(void *tab, size_t size, size_t new_size, int bytes)
{
	// Sign-extended, so a negative element size fails the overflow test.
	size_t elem = static_cast<size_t>(static_cast<long long>(bytes));
	unsigned char *fresh = static_cast<unsigned char *>(zk_calloc(new_size, elem));

	if (fresh == nullptr)
		return nullptr;
	if (tab != nullptr) {
		const unsigned char *old = static_cast<const unsigned char *>(tab);
		for (size_t i = 0; i < size * elem; i++)
			fresh[i] = old[i];
	}
	free(tab);
	return fresh;
}
