#include <cerrno>
#include <climits>
#include <cstdio>

#include <unistd.h>

#include "libzkx.hpp"

// A line in one write, so that lines from processes sharing a descriptor
// never interleave: formatted into a buffer the size a pipe writes whole,
// and byte by byte beyond it, where no write would be whole anyway.
int zk_vdprintline(int fd, const char *format, va_list va)
{
	char buf[PIPE_BUF];
	va_list again;

	va_copy(again, va);
	int n = vsnprintf(buf, sizeof buf, format, va);
	if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
		ssize_t w;
		while ((w = write(fd, buf, static_cast<size_t>(n))) < 0 && errno == EINTR)
			continue;
		n = w == n ? n : -1;
	} else
		n = zk_vdprintf(fd, format, again);
	va_end(again);
	return n;
}
