// A process of two threads that catches neither SIGUSR1 nor SIGUSR2, so
// either ends it unless the thread it reaches blocks it. With "beside" the
// main thread blocks both and the other does not; with "tid" the other blocks
// both and the main thread does not. It prints "PID: <pid> <tid>", the tid
// being the other thread's, and waits to be killed.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

static std::atomic<pid_t> other;

int main(int ac, char **av)
{
	if (ac != 2 || (strcmp(av[1], "beside") != 0 && strcmp(av[1], "tid") != 0))
		return 2;
	bool beside = strcmp(av[1], "beside") == 0;
	sigset_t both;
	sigemptyset(&both);
	sigaddset(&both, SIGUSR1);
	sigaddset(&both, SIGUSR2);
	pthread_sigmask(beside ? SIG_BLOCK : SIG_UNBLOCK, &both, nullptr);
	std::thread([&] {
		pthread_sigmask(beside ? SIG_UNBLOCK : SIG_BLOCK, &both, nullptr);
		other = gettid();
		for (;;)
			pause();
	}).detach();
	while (other == 0)
		usleep(100);
	printf("PID: %d %d\n", getpid(), static_cast<int>(other));
	fflush(stdout);
	for (;;)
		pause();
}
