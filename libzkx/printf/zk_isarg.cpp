/*
 * Tells whether c ends a conversion; the string's terminator counts as one too.
 */
#include "printf_impl.hpp"

int zk_isarg(int c)
{
	const char *set = "cspdiuxX%S";

	if (c == 0)
		return 1;
	for (; *set != '\0'; set++)
		if (*set == c)
			return 1;
	return 0;
}
