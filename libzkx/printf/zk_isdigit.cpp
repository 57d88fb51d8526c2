/*
 * Accepts only '0' to '9', whatever the locale.
 */
#include "libzkx.hpp"

int zk_isdigit(int c)
{
	return c >= '0' && c <= '9';
}
