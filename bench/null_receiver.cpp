// The channel's limit: a receiver that only counts SIGUSR1 and SIGUSR2,
// installed as the server installs its handler. SIGTERM prints the count.
#include <csignal>
#include <cstdio>

#include <unistd.h>

static volatile sig_atomic_t received;

static void count(int)
{
	received = received + 1;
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
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	sigprocmask(SIG_BLOCK, &term, nullptr);
	printf("PID: %d\n", getpid());
	fflush(stdout);
	int sig;
	sigwait(&term, &sig);
	printf("%ld\n", static_cast<long>(received));
	return 0;
}
