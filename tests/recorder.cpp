// Takes SIGUSR1 and SIGUSR2 one at a time and writes 1 or 2 for each, until
// SIGTERM. How it takes them is its argument:
//   (none)      with sigwaitinfo, both blocked in its one thread;
//   hold        not at all: the signals stay pending;
//   threaded    a second thread takes them while the main thread blocks them:
//               only what is sent to the whole process reaches it;
//   leaderless  the same, and the main thread then exits;
//   handler     with a handler, as a receiver of the kernel's delivery;
//   signalfd    from a signalfd, both blocked for good and no handler;
//   drop        with sigwaitinfo, until SIGHUP makes it drop its handlers:
//               from then on either signal ends it;
//   linger      with sigwaitinfo, and after each message (eight SIGUSR1 in
//               a row) it keeps blocking them for 1.5 s before it unblocks
//               them and waits: a harness that waits for its sender.
// All but "signalfd" install a handler for both, which only "handler" lets
// run: while sigwaitinfo waits, /proc shows the awaited signals as
// unblocked, and a client sends only to a process that catches or blocks them.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

static void put(int sig)
{
	char c = sig == SIGUSR1 ? '1' : '2';
	if (write(1, &c, 1) != 1)
		_exit(1);
}

static void unused(int)
{
}

static void drop(int)
{
	signal(SIGUSR1, SIG_DFL);
	signal(SIGUSR2, SIG_DFL);
}

int main(int ac, char **av)
{
	const std::string mode = ac > 1 ? av[1] : "";
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGUSR1);
	sigaddset(&set, SIGUSR2);
	sigaddset(&set, SIGTERM);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	struct sigaction sa = {};
	sa.sa_handler = mode == "handler" ? put : unused;
	sa.sa_mask = set; // one at a time, in the order they are delivered
	if (mode != "signalfd") {
		sigaction(SIGUSR1, &sa, nullptr);
		sigaction(SIGUSR2, &sa, nullptr);
	}
	if (mode == "drop")
		signal(SIGHUP, drop);
	auto take = [&set, &mode] {
		for (int zeros = 0;;) {
			int sig = sigwaitinfo(&set, nullptr);
			if (sig == SIGTERM)
				_exit(0);
			if (sig <= 0)
				continue;
			put(sig);
			zeros = sig == SIGUSR1 ? zeros + 1 : 0;
			if (mode == "linger" && zeros == 8) {
				usleep(1500000);
				sigprocmask(SIG_UNBLOCK, &set, nullptr);
				for (;;)
					pause();
			}
		}
	};
	// Its threads are all there before anyone learns its pid.
	bool threaded = mode == "threaded" || mode == "leaderless";
	if (threaded)
		std::thread(take).detach();
	char line[32];
	int n = snprintf(line, sizeof line, "PID: %d\n", getpid());
	if (write(1, line, static_cast<size_t>(n)) != n)
		return 1;
	if (mode == "leaderless")
		pthread_exit(nullptr);
	if (mode == "handler")
		sigprocmask(SIG_UNBLOCK, &set, nullptr);
	if (mode == "hold" || mode == "handler" || threaded)
		for (;;)
			pause();
	if (mode == "signalfd") {
		int fd = signalfd(-1, &set, SFD_CLOEXEC);
		for (struct signalfd_siginfo si; read(fd, &si, sizeof si) == sizeof si;) {
			if (si.ssi_signo == SIGTERM)
				_exit(0);
			put(static_cast<int>(si.ssi_signo));
		}
		return 1;
	}
	take();
}
