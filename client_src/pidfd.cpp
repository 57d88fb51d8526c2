// What the pidfd tells of the target: whether it has exited, and its pid in
// the /proc this client sees. Naps end early when it exits.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "client.hpp"

// The whole process, not only its main thread: a pidfd polls readable once
// every thread has exited.
bool zk_has_exited(void)
{
	struct pollfd p = {zk_target.pidfd, POLLIN, 0};

	return zk_target.pidfd >= 0 && poll(&p, 1, 0) > 0;
}

// Sleeps ns, or less if the target exits meanwhile; false if it has.
bool zk_nap(long long ns)
{
	struct timespec t = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
	struct pollfd p = {zk_target.pidfd, POLLIN, 0};

	if (zk_target.pidfd < 0) {
		nanosleep(&t, nullptr);
		return true;
	}
	return ppoll(&p, 1, &t, nullptr) <= 0;
}

// The Pid line of a pidfd's fdinfo: its pid as this /proc knows it, 0 if it
// lies outside or there is no /proc, -1 once it has exited. False, with
// errno, if the fdinfo could not be read for another reason.
bool zk_pid_seen(int pidfd, pid_t *seen)
{
	char path[48], buf[1024];

	snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	*seen = 0;
	if (fd < 0)
		return errno == ENOENT;
	ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
	int error = errno;
	close(fd);
	if (n < 0) {
		errno = error;
		return false;
	}
	buf[n] = '\0';
	// "-1" once it has exited.
	unsigned long long pid;
	if (zk_proc_number(buf, "\nPid:\t", 10, &pid) != nullptr)
		*seen = static_cast<pid_t>(static_cast<long long>(pid));
	return true;
}

// Without pidfds, a pid names the same process in /proc only if /proc is of
// this client's PID namespace. False, with errno, if that cannot be told.
bool zk_proc_is_ours(bool *ours)
{
	char self[16];
	ssize_t n = readlink("/proc/self", self, sizeof self - 1);

	*ours = false;
	if (n < 0)
		return errno == ENOENT;
	self[n] = '\0';
	*ours = strtol(self, nullptr, 10) == getpid();
	return true;
}
