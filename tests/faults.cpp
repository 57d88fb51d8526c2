// Preloaded into a client or a server under test, it makes the machine
// misbehave as the environment asks:
//   ZKX_FAULT_FLOCK=<errno>     every flock fails with that error;
//   ZKX_FAULT_WRITE_US=<us>     every write to descriptor 1 first sleeps that long;
//   ZKX_FAULT_THREADS=<n>       the process runs n threads, the others blocking every signal;
//   ZKX_FAULT_KERNEL=<list>     an older kernel, what it lacks separated by commas:
//                               "nopidfd" (no pidfds at all, before 5.3),
//                               "nothread" (no PIDFD_SIGNAL_THREAD, before 6.9),
//                               "nopidfs" (pidfds without a file system of their own,
//                               before 6.9); "nothread,nopidfs" is 5.3 to 6.8.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "extra/kernel.hpp"
#include "old_kernel.hpp"

extern "C" int flock(int fd, int op) noexcept;

// What comes next (the signal logger, or libc).
template <typename F>
static F next(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

extern "C" int flock(int fd, int op) noexcept
{
	static auto real = next<int (*)(int, int)>("flock");
	const char *error = getenv("ZKX_FAULT_FLOCK");
	if (error != nullptr) {
		errno = atoi(error);
		return -1;
	}
	return real(fd, op);
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
	static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
	const char *us = getenv("ZKX_FAULT_WRITE_US");
	if (fd == 1 && us != nullptr)
		usleep(static_cast<useconds_t>(atoi(us)));
	return real(fd, buf, n);
}

extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept
{
	static auto real = next<int (*)(pid_t, unsigned int)>("pidfd_open");
	if (kernel_lacks("nopidfd")) {
		errno = ENOSYS;
		return -1;
	}
	return real(pid, flags);
}

extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept
{
	static auto real = next<int (*)(int, int, siginfo_t *, unsigned int)>("pidfd_send_signal");
	if (kernel_lacks("nothread") && (flags & zk_pidfd_signal_thread) != 0) {
		errno = EINVAL;
		return -1;
	}
	return real(pidfd, sig, info, flags);
}

extern "C" int fstatfs(int fd, struct statfs *fs) noexcept
{
	static auto real = next<int (*)(int, struct statfs *)>("fstatfs");
	int r = real(fd, fs);
	if (r == 0 && kernel_lacks("nopidfs") && static_cast<long>(fs->f_type) == zk_pidfs_magic)
		fs->f_type = 0x09041934; // an anonymous inode, as pidfds were
	return r;
}

static void *idle(void *)
{
	for (;;)
		pause();
}

static bool start_threads()
{
	const char *n = getenv("ZKX_FAULT_THREADS");
	sigset_t all, old;
	sigfillset(&all);
	pthread_sigmask(SIG_BLOCK, &all, &old);
	for (int i = 1; n != nullptr && i < atoi(n); i++) {
		pthread_t t;
		pthread_create(&t, nullptr, idle, nullptr);
	}
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	return true;
}

// Before main, so that the threads are there before anyone learns the pid.
static const bool threads_started = start_threads();
