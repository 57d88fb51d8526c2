// Preloaded into a client by the benchmark: how often the first look after
// a signal finds the way clear. Between two signals that needed a look, it
// counts the client's reads of /proc; at exit it writes "<gaps with a look>
// <gaps whose first look was clear> <looks> <signals>" to ZKX_LOOKS_LOG.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "extra/kernel.hpp"

static long gaps, clear, looks, signals, in_gap;

static void close_gap()
{
	if (in_gap > 0) {
		gaps++;
		clear += in_gap == 1;
	}
	in_gap = 0;
}

extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t at)
{
	static auto real = reinterpret_cast<ssize_t (*)(int, void *, size_t, off_t)>(dlsym(RTLD_NEXT, "pread64"));
	if (signals > 0) {
		looks++;
		in_gap++;
	}
	return real(fd, buf, n, at);
}

extern "C" ssize_t pread(int fd, void *buf, size_t n, off_t at)
{
	return pread64(fd, buf, n, at);
}

extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept
{
	static auto real =
		reinterpret_cast<int (*)(int, int, siginfo_t *, unsigned int)>(dlsym(RTLD_NEXT, "pidfd_send_signal"));
	if (sig != 0) {
		close_gap();
		signals++;
	}
	return real(pidfd, sig, info, flags);
}

// The looks after the last signal are the final wait's, not a gap's.
__attribute__((destructor)) static void report()
{
	const char *path = getenv("ZKX_LOOKS_LOG");
	FILE *f = path != nullptr ? fopen(path, "w") : nullptr;
	if (f != nullptr) {
		fprintf(f, "%ld %ld %ld %ld\n", gaps, clear, looks, signals);
		fclose(f);
	}
}
