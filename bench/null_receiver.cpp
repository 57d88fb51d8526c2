// The channel's limit: a receiver that only counts SIGUSR1 and SIGUSR2,
// taken as the server takes them: blocked for good, waited for with
// sigwaitinfo and looked for a moment more before it sleeps again. SIGTERM
// prints the count.
#include <csignal>
#include <cstdio>
#include <ctime>

#include <unistd.h>

static void unused(int)
{
}

static double since(const struct timespec *t)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<double>(now.tv_sec - t->tv_sec) + static_cast<double>(now.tv_nsec - t->tv_nsec) / 1e9;
}

int main()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGUSR2);
	sigaddset(&set, SIGTERM);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	struct sigaction sa = {};
	sa.sa_handler = unused;
	sigaction(SIGUSR1, &sa, nullptr);
	sigaction(SIGUSR2, &sa, nullptr);
	printf("PID: %d\n", getpid());
	fflush(stdout);
	static const struct timespec zero = {0, 0};
	long received = 0;
	for (int sig = sigwaitinfo(&set, nullptr);; sig = sigwaitinfo(&set, nullptr))
		while (sig > 0) {
			if (sig == SIGTERM) {
				printf("%ld\n", received);
				return 0;
			}
			received++;
			struct timespec from;
			clock_gettime(CLOCK_MONOTONIC, &from);
			do
				sig = sigtimedwait(&set, nullptr, &zero);
			while (sig <= 0 && since(&from) < 50e-6);
		}
}
