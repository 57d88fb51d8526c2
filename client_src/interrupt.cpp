// Interrupts: the first ends the text cleanly, a second (or a second's
// time after the first) ends the client by that signal.
#include <csignal>

#include <unistd.h>

#include "client.hpp"

static volatile sig_atomic_t zk_caught;

// Ends the client as sig would have, so that its parent sees why.
void zk_end_by(int sig)
{
	signal(sig, SIG_DFL);
	raise(sig);
}

int zk_interrupted(void)
{
	return zk_caught;
}

// SIGALRM means one thing: a second has passed since it was armed. After an
// interrupt that ends the client; before, it only breaks the blocking call it
// was armed for (the wait for the lock) with EINTR.
static void zk_alarm(int)
{
	if (zk_caught != 0)
		zk_end_by(zk_caught);
}

void zk_alarm_in_a_second(void)
{
	static bool installed;
	struct sigaction sa = {};

	if (!installed) {
		// Without SA_RESTART, so that it ends the call it was armed for.
		sa.sa_handler = zk_alarm;
		sigemptyset(&sa.sa_mask);
		sigaction(SIGALRM, &sa, nullptr);
		installed = true;
	}
	alarm(1);
}

// The first lets the byte in flight and the zero byte go, so the server
// prints what came and waits for a new text.
static void zk_interrupt(int sig)
{
	if (zk_caught != 0)
		zk_end_by(sig);
	zk_caught = sig;
	zk_alarm_in_a_second();
}

void zk_catch_interrupts(void)
{
	static const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
	struct sigaction sa = {}, old;

	sa.sa_handler = zk_interrupt;
	sigemptyset(&sa.sa_mask);
	for (int sig : sigs)
		sigaddset(&sa.sa_mask, sig);
	// What was ignored when the client started (nohup, a background job) stays so.
	for (int sig : sigs)
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			sigaction(sig, &sa, nullptr);
}
