// Preloaded into a client or a server under test, it makes the machine
// misbehave as the environment asks:
//   ZKX_FAULT_FLOCK=<errno>     every flock fails with that error;
//   ZKX_FAULT_WRITE_US=<us>     every write to descriptor 1 first sleeps that long;
//   ZKX_FAULT_THREADS=<n>       the process runs n threads, the others blocking every signal;
//   ZKX_FAULT_KERNEL=<what>     an older kernel: "nopidfd" (no pidfds at all),
//                               "nothread" (no PIDFD_SIGNAL_THREAD, before 6.9),
//                               "nopidfs" (pidfds without a file system of their own).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

static bool kernel(const char *what)
{
	const char *is = getenv("ZKX_FAULT_KERNEL");
	return is != nullptr && strcmp(is, what) == 0;
}

extern "C" int flock(int fd, int op) noexcept;
extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept;
extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept;

extern "C" int flock(int fd, int op) noexcept
{
	const char *error = getenv("ZKX_FAULT_FLOCK");
	if (error != nullptr) {
		errno = atoi(error);
		return -1;
	}
	return static_cast<int>(syscall(SYS_flock, fd, op));
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
	const char *us = getenv("ZKX_FAULT_WRITE_US");
	if (fd == 1 && us != nullptr)
		usleep(static_cast<useconds_t>(atoi(us)));
	return syscall(SYS_write, fd, buf, n);
}

extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept
{
	if (kernel("nopidfd")) {
		errno = ENOSYS;
		return -1;
	}
	return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
}

// Passed on to whatever comes next (the signal logger, or libc).
extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept
{
	using send = int (*)(int, int, siginfo_t *, unsigned int);
	static send next = reinterpret_cast<send>(dlsym(RTLD_NEXT, "pidfd_send_signal"));
	if (kernel("nothread") && (flags & 1) != 0) {
		errno = EINVAL;
		return -1;
	}
	return next(pidfd, sig, info, flags);
}

extern "C" int fstatfs(int fd, struct statfs *fs) noexcept
{
	static const long pidfs_magic = 0x50494446;
	int r = static_cast<int>(syscall(SYS_fstatfs, fd, fs));
	if (r == 0 && kernel("nopidfs") && static_cast<long>(fs->f_type) == pidfs_magic)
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
