// The channel's limit: a receiver that only counts SIGUSR1 and SIGUSR2,
// installed and waited for as the server does. SIGTERM prints the count.
#include <csignal>
#include <cstdio>

#include <unistd.h>

static volatile sig_atomic_t received;
static volatile sig_atomic_t done;

static void count(int)
{
	received = received + 1;
}

static void finish(int)
{
	done = 1;
}

int main()
{
	struct sigaction sa = {};
	sa.sa_handler = count;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	sigaddset(&sa.sa_mask, SIGUSR1);
	sigaddset(&sa.sa_mask, SIGUSR2);
	sigaction(SIGUSR1, &sa, nullptr);
	sigaction(SIGUSR2, &sa, nullptr);
	sa.sa_handler = finish;
	sigaction(SIGTERM, &sa, nullptr);
	// SIGTERM is let in only while waiting, so it cannot slip past the test.
	sigset_t term, waiting;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	sigprocmask(SIG_BLOCK, &term, &waiting);
	printf("PID: %d\n", getpid());
	fflush(stdout);
	while (!done)
		sigsuspend(&waiting);
	printf("%ld\n", static_cast<long>(received));
	return 0;
}
