#include "printf_impl.hpp"

int zk_dprintstrtab(int fd, char **tab)
{
	unsigned int total = 0;

	// A missing array is an empty one: there is nothing to write.
	if (tab == nullptr)
		return 0;
	for (; *tab != nullptr; tab++) {
		total += static_cast<unsigned int>(zk_putstr_fd(fd, *tab));
		zk_putchar_fd(fd, '\n');
		total++;
	}
	return static_cast<int>(total);
}
