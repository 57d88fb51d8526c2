// Preloaded into a client under test. Every signal it sends, by any route
// (kill, sigqueue, tgkill, rt_sigqueueinfo, rt_tgsigqueueinfo or a pidfd), is
// logged as a line "<pid> <signal> <errno> <route>" to the file named by
// ZKX_KILL_LOG, and only the process named by ZKX_KILL_TO is really
// signalled: for any other target the call fails with EPERM, so a client that
// misreads its argument cannot reach the test runner's process group, or
// every process. A signal to a thread other than a process's main thread is
// logged with the thread's id negated. A pidfd whose process has been reaped
// goes to the kernel, which answers ESRCH. With ZKX_KILL_FAIL_AFTER=<n>,
// every call after the n-th fails with EPERM.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "extra/kernel.hpp"

// What the fdinfo of a pidfd says once its process has been reaped.
static const pid_t reaped = -1;

template <typename F>
static F next(const char *name)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One count and one log for every route.
static int log = -2, calls = 0;

template <typename Send>
static int logged(const char *route, pid_t pid, int sig, Send send, bool by_pidfd = false)
{
	const char *to = getenv("ZKX_KILL_TO"), *fail_after = getenv("ZKX_KILL_FAIL_AFTER");
	int result = -1, error = EPERM;

	bool failing = fail_after != nullptr && ++calls > atoi(fail_after);
	if (!failing && to != nullptr && ((by_pidfd && pid == reaped) || (pid > 0 && pid == atoi(to)))) {
		result = static_cast<int>(send());
		error = result == 0 ? 0 : errno;
	}
	if (log == -2) {
		const char *path = getenv("ZKX_KILL_LOG");
		log = path == nullptr ? -1 : open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
	}
	char line[96];
	int n = snprintf(line, sizeof line, "%d %d %d %s\n", static_cast<int>(pid), sig, error, route);
	if (log >= 0 && write(log, line, static_cast<size_t>(n)) != n)
		_exit(125); // a lost line could hide a call
	errno = error;
	return result;
}

static pid_t thread_of(pid_t tgid, pid_t tid)
{
	return tid == tgid ? tgid : -tid;
}

extern "C" int kill(pid_t pid, int sig) noexcept
{
	static auto real = next<int (*)(pid_t, int)>("kill");
	return logged("kill", pid, sig, [=] { return real(pid, sig); });
}

extern "C" int sigqueue(pid_t pid, int sig, const union sigval value) noexcept
{
	static auto real = next<int (*)(pid_t, int, const union sigval)>("sigqueue");
	return logged("sigqueue", pid, sig, [=] { return real(pid, sig, value); });
}

extern "C" int tgkill(pid_t tgid, pid_t tid, int sig) noexcept
{
	static auto real = next<int (*)(pid_t, pid_t, int)>("tgkill");
	return logged("tgkill", thread_of(tgid, tid), sig, [=] { return real(tgid, tid, sig); });
}

// The two queued routes that libc has no function for. Nothing else that
// goes through syscall() is expected in a client: it is refused loudly.
extern "C" long syscall(long number, ...) noexcept
{
	static auto real = next<long (*)(long, ...)>("syscall");
	if (number != SYS_rt_sigqueueinfo && number != SYS_rt_tgsigqueueinfo) {
		dprintf(2, "kill_log: syscall %ld is not passed on\n", number);
		_exit(125);
	}
	va_list ap;
	va_start(ap, number);
	pid_t tgid = va_arg(ap, pid_t);
	pid_t tid = number == SYS_rt_tgsigqueueinfo ? va_arg(ap, pid_t) : tgid;
	int sig = va_arg(ap, int);
	siginfo_t *info = va_arg(ap, siginfo_t *);
	va_end(ap);
	if (number == SYS_rt_sigqueueinfo)
		return logged("rt_sigqueueinfo", tgid, sig, [=] { return real(number, tgid, sig, info); });
	return logged("rt_tgsigqueueinfo", thread_of(tgid, tid), sig, [=] { return real(number, tgid, tid, sig, info); });
}

// The process a pidfd names, by the Pid line of its fdinfo.
static pid_t pid_of(int pidfd)
{
	char path[48], buf[1024];
	snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf - 1);
	if (fd >= 0)
		close(fd);
	buf[n > 0 ? n : 0] = '\0';
	const char *line = strstr(buf, "\nPid:\t");
	return line == nullptr ? 0 : atoi(line + 6);
}

extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept
{
	static auto real = next<int (*)(int, int, siginfo_t *, unsigned int)>("pidfd_send_signal");
	const char *route = (flags & zk_pidfd_signal_thread) != 0 ? "pidfd_thread" : "pidfd";
	return logged(route, pid_of(pidfd), sig, [=] { return real(pidfd, sig, info, flags); }, true);
}
