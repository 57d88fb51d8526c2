/*
 * Prints a number with the characters of base as its digits, recursing so that leading digits come
 * first.
 */
#include "printf_impl.hpp"

static int zk_isdup(const char *str)
{
	for (; *str != '\0'; str++)
		for (const char *later = str + 1; *later != '\0'; later++)
			if (*later == *str)
				return 1;
	return 0;
}

// 0 marks an unusable base: fewer than two digits, or a repeated one.
static size_t zk_base_size(const char *base)
{
	size_t len = zk_strlen(base);

	return zk_isdup(base) || len < 2 ? 0 : len;
}

// One more than the digit count: 255 in base 16 gives 3, and the caller takes 1 off.
static size_t zk_str_size(unsigned long long n, size_t base_size)
{
	size_t size = 1;

	if (n == 0)
		return 2;
	for (; n != 0; n /= base_size)
		size++;
	return size;
}

int zk_dprintul_base(int fd, unsigned long long n, const char *base)
{
	if (base == nullptr)
		return -1;
	size_t size = zk_base_size(base);
	if (size == 0)
		return -1;
	size_t count = zk_str_size(n, size);
	if (n >= size) {
		zk_dprintul_base(fd, n / size, base);
		zk_putchar_fd(fd, base[n % size]);
	} else {
		zk_putchar_fd(fd, base[n]);
	}
	return static_cast<int>(count - 1);
}
