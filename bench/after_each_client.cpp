// Reference sender: the client's signals and lock, paced by waiting after
// every signal until the server has taken it, as the client did before it
// waited only for what the next signal would merge with or overtake.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
	if (ac != 3)
		return 1;
	int pid = atoi(av[1]);
	char path[32];
	snprintf(path, sizeof path, "/proc/%d/status", pid);
	status = open(path, O_RDONLY | O_CLOEXEC);
	flock(status, LOCK_EX);
	send(pid, SIGUSR2);
	const unsigned char *s = reinterpret_cast<const unsigned char *>(av[2]);
	do
		for (int bit = 7; bit >= 0; bit--)
			send(pid, (*s >> bit & 1) ? SIGUSR2 : SIGUSR1);
	while (*s++ != '\0');
	return 0;
}
