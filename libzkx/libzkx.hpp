#ifndef LIBZKX_HPP
#define LIBZKX_HPP

// What the programs use: zeroed allocation, byte and character helpers,
// decimal parsing and formatted output to a descriptor. The clients' lock
// has a header of its own, extra/lock.hpp.
#include <cstdarg>
#include <cstddef>

void *zk_calloc(size_t nmemb, size_t size);
void zk_bzero(void *s, size_t n);
void *zk_memset(void *s, int c, size_t n);
void *zk_realloc(void *tab, size_t size, size_t new_size, int bytes);
int zk_putchar_fd(int fd, char c);
int zk_isdigit(int c);
size_t zk_strlen(const char *s);
int zk_atoi(const char *nptr);
int zk_isnum(char *str);

int zk_printf(const char *format, ...);
int zk_dprintf(int fd, const char *format, ...);
int zk_vdprintf(int fd, const char *format, va_list va);
// A diagnostic: the same formats (of the C library's), in one write.
int zk_dprintline(int fd, const char *format, ...);
int zk_vdprintline(int fd, const char *format, va_list va);

#endif
