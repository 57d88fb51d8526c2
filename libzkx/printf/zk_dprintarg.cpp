/*
 * Takes the argument a conversion letter calls for off the shared list and prints it.
 */
#include "printf_impl.hpp"

int zk_dprintarg(int fd, int arg, va_list &args)
{
	switch (arg) {
	case 'c':
		// Variadic char arguments arrive promoted to int, so va_arg must ask for int.
		return zk_putchar_fd(fd, static_cast<char>(va_arg(args, int)));
	case 's':
		return zk_putstr_fd(fd, va_arg(args, char *));
	case 'S':
		return zk_dprintstrtab(fd, va_arg(args, char **));
	case 'p':
		return zk_dprintptr(fd, va_arg(args, void *));
	case 'd':
	case 'i':
		return zk_dprintl_base(fd, va_arg(args, int), "0123456789");
	case 'u':
		return zk_dprintul(fd, va_arg(args, unsigned int));
	case 'x':
		return zk_dprintx(fd, va_arg(args, unsigned int));
	case 'X':
		return zk_dprint_upperx(fd, va_arg(args, unsigned int));
	case '%':
		return zk_putchar_fd(fd, '%');
	default:
		// The end of the format, which zk_isarg accepts, lands here.
		return 0;
	}
}
