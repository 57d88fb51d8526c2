#include "libzkx.hpp"

int zk_atoi(const char *nptr)
{
	unsigned int out = 0;
	bool negative = false;

	while (*nptr == ' ' || (*nptr >= '\t' && *nptr <= '\r'))
		nptr++;
	if (*nptr == '-' || *nptr == '+')
		negative = *nptr++ == '-';
	// Unsigned arithmetic wraps by definition; the conversion back is modular.
	while (zk_isdigit(*nptr))
		out = out * 10 + static_cast<unsigned int>(*nptr++ - '0');
	return static_cast<int>(negative ? 0 - out : out);
}
