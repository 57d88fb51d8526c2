// Preloaded into a client under test. Every signal it sends, by kill, tgkill
// or a pidfd, is logged as a line "<pid> <signal> <errno>" to the file named
// by ZKX_KILL_LOG, and only the process named by ZKX_KILL_TO is really
// signalled: for any other target the call fails with EPERM, so a client that
// misreads its argument cannot reach the test runner's process group, or
// every process. A pidfd whose process has been reaped goes to the kernel,
// which answers ESRCH. With ZKX_KILL_FAIL_AFTER=<n>, every call after the
// n-th fails with EPERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// What the fdinfo of a pidfd says once its process has been reaped.
static const pid_t reaped = -1;

template <typename Send>
static int logged(pid_t pid, int sig, Send send, bool by_pidfd = false)
{
	static int log = -2, calls = 0;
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
	char line[64];
	int n = snprintf(line, sizeof line, "%d %d %d\n", static_cast<int>(pid), sig, error);
	if (log >= 0 && write(log, line, static_cast<size_t>(n)) != n)
		_exit(125); // a lost line could hide a call
	errno = error;
	return result;
}

extern "C" int kill(pid_t pid, int sig) noexcept
{
	return logged(pid, sig, [=] { return syscall(SYS_kill, pid, sig); });
}

extern "C" int tgkill(pid_t tgid, pid_t tid, int sig) noexcept
{
	return logged(tid == tgid ? tgid : -tid, sig, [=] { return syscall(SYS_tgkill, tgid, tid, sig); });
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

extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept;

extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept
{
	return logged(pid_of(pidfd), sig, [=] { return syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags); }, true);
}
