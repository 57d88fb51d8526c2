/*
 * Prints an unsigned number in decimal through zk_dprintul_base.
 */
#include "printf_impl.hpp"

int zk_dprintul(int fd, unsigned long long n)
{
	return zk_dprintul_base(fd, n, "0123456789");
}
