// Reference senders: the client's signals with an older pacing, to measure
// the client against. "blind" sleeps zero microseconds after each signal, as
// the client did before it watched the server; "each" takes the clients'
// lock as they do, and waits after every signal until the server has taken it, as the client
// did before it waited only for what the next signal would merge with or overtake.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "extra/kernel.hpp"
#include "extra/lock.hpp"

static int status = -1;

static bool pending(int sig)
{
	char buf[4096];
	ssize_t n = pread(status, buf, sizeof buf - 1, 0);
	if (n <= 0)
		return false;
	buf[n] = '\0';
	const char *line = strstr(buf, "\nShdPnd:\t");
	return line != nullptr && (strtoull(line + strlen("\nShdPnd:\t"), nullptr, 16) >> (sig - 1) & 1);
}

static void send(int pid, int sig)
{
	struct timespec nap = {0, 1000};
	kill(pid, sig);
	if (status < 0) {
		usleep(0);
		return;
	}
	for (int polls = 1; pending(sig); polls++)
		if (polls > 16) {
			polls = 16;
			nanosleep(&nap, nullptr);
			if (nap.tv_nsec < 4000000)
				nap.tv_nsec *= 2;
		}
}

int main(int ac, char **av)
{
	if (ac != 4)
		return 1;
	int pid = atoi(av[2]);
	if (strcmp(av[1], "each") == 0) {
		char path[32];
		snprintf(path, sizeof path, "/proc/%d/status", pid);
		status = open(path, O_RDONLY | O_CLOEXEC);
		flock(zk_lockfile(pidfd_open(pid, 0), status), LOCK_EX);
	}
	send(pid, SIGUSR2);
	const unsigned char *s = reinterpret_cast<const unsigned char *>(av[3]);
	do
		for (int bit = 7; bit >= 0; bit--)
			send(pid, (*s >> bit & 1) ? SIGUSR2 : SIGUSR1);
	while (*s++ != '\0');
	return 0;
}
