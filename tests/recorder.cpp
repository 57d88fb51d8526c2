// Takes SIGUSR1 and SIGUSR2 one at a time and writes 1 or 2 for each, until
// SIGTERM. With the argument "hold" it takes nothing: the signals stay pending.
// With "threaded" a second thread takes them while the main thread blocks
// them: only what is sent to the whole process reaches it.
// It installs a handler that never runs: while sigwaitinfo waits, /proc shows
// the awaited signals as unblocked, and a client sends only to a process that
// catches or blocks them.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

static void unused(int)
{
}

int main(int ac, char **av)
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
	auto take = [&set] {
		for (;;) {
			int sig = sigwaitinfo(&set, nullptr);
			if (sig == SIGTERM)
				_exit(0);
			char c = sig == SIGUSR1 ? '1' : '2';
			if (sig > 0 && write(1, &c, 1) != 1)
				_exit(1);
		}
	};
	const char *mode = ac > 1 ? av[1] : "";
	// Its threads are all there before anyone learns its pid.
	if (strcmp(mode, "threaded") == 0)
		std::thread(take).detach();
	char line[32];
	int n = snprintf(line, sizeof line, "PID: %d\n", getpid());
	if (write(1, line, static_cast<size_t>(n)) != n)
		return 1;
	if (strcmp(mode, "hold") == 0 || strcmp(mode, "threaded") == 0)
		for (;;)
			pause();
	take();
}
