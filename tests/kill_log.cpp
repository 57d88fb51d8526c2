// Preloaded into a client under test. Every kill() it makes is logged as a
// line "<pid> <signal> <errno>" to the file named by ZKX_KILL_LOG, and only
// the process named by ZKX_KILL_TO is really signalled: for any other target
// the call fails with EPERM, so a client that misreads its argument cannot
// reach the test runner's process group, or every process.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int kill(pid_t pid, int sig) noexcept
{
	static int log = -2;
	const char *to = getenv("ZKX_KILL_TO");
	int result = -1, error = EPERM;

	if (to != nullptr && pid > 0 && pid == atoi(to)) {
		result = static_cast<int>(syscall(SYS_kill, pid, sig));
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
