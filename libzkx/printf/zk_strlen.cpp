/*
 * Counts bytes up to the terminator; a null pointer has length 0.
 */
#include "libzkx.hpp"

size_t zk_strlen(const char *s)
{
	size_t n = 0;

	if (s == nullptr)
		return 0;
	while (s[n] != '\0')
		n++;
	return n;
}
