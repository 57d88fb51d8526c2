/*
 * Steps over the percent sign and any width digits, which change nothing, then prints the
 * conversion.
 */
#include "printf_impl.hpp"

int zk_dprintflag(int fd, const char *flag, va_list &va)
{
	if (zk_skipflag(flag) == 0)
		return -1;
	flag++;
	while (zk_isdigit(*flag))
		flag++;
	return zk_dprintarg(fd, *flag, va);
}
