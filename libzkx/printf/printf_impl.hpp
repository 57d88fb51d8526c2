#ifndef PRINTF_IMPL_HPP
#define PRINTF_IMPL_HPP

// What the formatter's files share: recognising a conversion, and one
// printer per conversion. Not for programs.
#include "libzkx.hpp"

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

#endif
