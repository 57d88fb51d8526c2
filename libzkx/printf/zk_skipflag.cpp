/*
 * Measures a conversion from its percent sign: 3 for %5d, 0 for none, -1 for a lone final %.
 */
#include "printf_impl.hpp"

int zk_skipflag(const char *str)
{
	if (str[0] != '%')
		return 0;
	if (str[1] == '\0')
		return -1;
	size_t i = 1;
	while (zk_isdigit(str[i]))
		i++;
	return zk_isarg(str[i]) ? static_cast<int>(i + 1) : 0;
}
