#include "libzkx.hpp"

int zk_isnum(char *str)
{
	long long sign = *str == '-' ? -1 : 1;
	long long value = 0;

	if (*str == '-' || *str == '+')
		str++;
	if (*str == '\0')
		return 0;
	// Leaving the int range ends the scan, so the accumulator never overflows.
	for (; *str != '\0'; str++) {
		value = value * 10 + (static_cast<unsigned char>(*str) - '0');
		if (value * sign > 2147483647LL || value * sign < -2147483648LL)
			return 0;
		if (!zk_isdigit(static_cast<unsigned char>(*str)))
			return 0;
	}
	return 1;
}
