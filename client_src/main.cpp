#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "libzkx.hpp"

// The server's /proc status, opened once: it tells when a signal has been
// taken and carries the lock that serialises clients. -1 where there is none.
static int zk_status(int pid)
{
	static int fd = -2;

	if (fd == -2) {
		char path[32];
		snprintf(path, sizeof path, "/proc/%d/status", pid);
		fd = open(path, O_RDONLY | O_CLOEXEC);
	}
	return fd;
}

// 1 while sig is pending at the server, 0 once taken, -1 when that cannot be known.
static int zk_pending(int fd, int sig)
{
	char buf[4096];
	ssize_t n = pread(fd, buf, sizeof buf - 1, 0);

	if (n <= 0)
		return -1;
	buf[n] = '\0';
	const char *state = strstr(buf, "\nState:\t");
	const char *pending = strstr(buf, "\nShdPnd:\t");
	if (state == nullptr || pending == nullptr || state[8] == 'Z' || state[8] == 'X')
		return -1;
	unsigned long long mask = strtoull(pending + 9, nullptr, 16);
	return (mask >> (sig - 1) & 1) != 0;
}

// Ordinary signals merge while pending, so the next one waits until the server
// has taken this one: briefly by polling, then by sleeps that cost no CPU.
static void zk_pace(int pid, int sig)
{
	struct timespec nap = {0, 1000};
	int fd = zk_status(pid);
	int pending = fd < 0 ? -1 : zk_pending(fd, sig);

	for (int polls = 0; pending == 1; polls++) {
		if (polls >= 16) {
			nanosleep(&nap, nullptr);
			if (nap.tv_nsec < 4000000)
				nap.tv_nsec *= 2;
		}
		pending = zk_pending(fd, sig);
	}
	if (pending == -1)
		usleep(0);
}

void zk_char2signal(int pid, char c)
{
	for (int i = 8; i > 0; i--) {
		int sig = (static_cast<unsigned char>(c) >> (i - 1) & 1) ? SIGUSR2 : SIGUSR1;
		kill(pid, sig);
		zk_pace(pid, sig);
	}
}

int main(int ac, char **av)
{
	if (ac != 3 || !zk_isnum(av[1]) || zk_atoi(av[1]) <= 0) {
		zk_printf("Argument error !");
		return 1;
	}
	int pid = zk_atoi(av[1]);
	// Two senders at once would interleave their bits; the lock is the server's
	// own file and goes away when this process ends.
	int status = zk_status(pid);
	if (status >= 0)
		flock(status, LOCK_EX);
	kill(pid, SIGUSR2);
	zk_pace(pid, SIGUSR2);
	for (const char *s = av[2]; *s != '\0'; s++)
		zk_char2signal(pid, *s);
	zk_char2signal(pid, 0);
	return 0;
}
