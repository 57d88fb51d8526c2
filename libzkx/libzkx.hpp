#ifndef LIBZKX_HPP
#define LIBZKX_HPP

#include <cstdarg>
#include <cstddef>

void *zk_calloc(size_t nmemb, size_t size);
void zk_bzero(void *s, size_t n);
void *zk_memset(void *s, int c, size_t n);
void *zk_realloc(void *tab, size_t size, size_t new_size, int bytes);
int zk_putchar_fd(int fd, char c);
int zk_isdigit(int c);
int zk_atoi(const char *nptr);
int zk_isnum(char *str);

int zk_printf(const char *format, ...);
int zk_vdprintf(int fd, const char *format, va_list va);
int zk_skipflag(const char *str);
int zk_isarg(int c);
// The list is taken by reference so that every layer consumes from one position.
int zk_dprintflag(int fd, const char *flag, va_list &va);
int zk_dprintarg(int fd, int arg, va_list &args);
int zk_dprintl_base(int fd, long long n, const char *base);
int zk_dprintul_base(int fd, unsigned long long n, const char *base);
int zk_dprintul(int fd, unsigned long long n);
int zk_dprintx(int fd, unsigned int n);
int zk_dprint_upperx(int fd, unsigned int n);
int zk_dprintptr(int fd, void *ptr);
int zk_dprintstrtab(int fd, char **tab);
int zk_putstr_fd(int fd, const char *str);
size_t zk_strlen(const char *s);

#endif
