// Sends each signal once it can no longer merge or overtake one still
// pending, and waits at the end until the server has handled the text.
#include <cerrno>
#include <ctime>

#include "client.hpp"

// Where the server's status cannot be read, each signal is given at least this
// long to be taken: enough on an idle machine, best effort on a busy one.
static const long zk_blind_gap_ns = 2000000;

// Bounds on what is learnt: a look costs microseconds, and a stopped
// server must not make the client spin for long.
static const long zk_take_min_ns = 250, zk_take_max_ns = 50000;

// A thread that takes a signal has had the CPU this long at most before its
// handler's mask is in place.
static const long zk_setup_ns = 1000000;

// The pacing's memory.
static struct {
	unsigned long long maybe;   // the signals that may still be pending there
	unsigned long long blocked; // what the server's thread blocks while it waits for a signal
	struct timespec sent;       // when the last signal went
	long take_ns;               // how long the server usually takes to take one
	struct timespec ran;        // blind: its CPU clock just before the last signal
} zk_pace = {0, 0, {0, 0}, 2000, {0, 0}};

static long zk_ns(const struct timespec *from, const struct timespec *to)
{
	return (to->tv_sec - from->tv_sec) * 1000000000L + (to->tv_nsec - from->tv_nsec);
}

static long zk_since_ns(const struct timespec *t)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return zk_ns(t, &now);
}

static bool zk_blind(void)
{
	return zk_server.status < 0;
}

// A look that comes before the server has taken the signal costs a whole
// look, so the first waits on the clock for as long as that usually takes:
// shorter after a first look that found the way clear, longer after one that did not.
static void zk_learn(bool clear)
{
	long t = zk_pace.take_ns;

	t = clear ? t - t / 8 : t + t / 4;
	zk_pace.take_ns = t < zk_take_min_ns ? zk_take_min_ns : t > zk_take_max_ns ? zk_take_max_ns : t;
}

// Whether the server has had the CPU since the last signal went.
static bool zk_has_run(void)
{
	struct timespec now;

	if (!zk_server.timed || clock_gettime(zk_server.cpu, &now) != 0)
		return true; // nothing to go by
	return zk_ns(&zk_pace.ran, &now) > 0;
}

// Without the status, a gap after a signal, and more for as long as the
// server's CPU clock shows it has not run since: a busy CPU or a stalled
// machine can keep it waiting far longer. If it was late, one more gap lets it
// finish taking the signal before the next may go.
static void zk_wait_blind(void)
{
	for (bool late = false; !zk_server.gone;) {
		zk_nap(zk_blind_gap_ns);
		bool ran = zk_has_run();
		if (ran && !late)
			return;
		late = !ran;
	}
}

// Further looks come at once, then with sleeps that double up to 4 ms, and
// after a second up to 64 ms: a stopped server costs a waiting client next to nothing.
struct zk_backoff {
	int looks;
	long nap;
	struct timespec since;
};

static void zk_back_off(zk_backoff *b)
{
	if (++b->looks < 16)
		return;
	if (b->looks == 16)
		clock_gettime(CLOCK_MONOTONIC, &b->since);
	b->looks = 17; // bounded, however long the server makes it wait
	zk_nap(b->nap);
	long most = zk_since_ns(&b->since) < 1000000000L ? 4000000 : 64000000;
	b->nap = b->nap * 2 < most ? b->nap * 2 : most;
}

// Waits until no signal in mask may still be pending at the server.
static void zk_wait(unsigned long long mask)
{
	zk_masks m;

	if ((zk_pace.maybe & mask) == 0)
		return;
	while (zk_since_ns(&zk_pace.sent) < zk_pace.take_ns)
		continue;
	for (zk_backoff b = {0, 1000, {0, 0}}; !zk_server.gone && zk_look(&m); zk_back_off(&b)) {
		zk_pace.maybe = m.pending & zk_both;
		bool clear = (zk_pace.maybe & mask) == 0;
		if (b.looks == 0)
			zk_learn(clear);
		if (clear)
			return;
	}
	if (!zk_server.gone)
		zk_wait_blind();
	zk_pace.maybe = 0;
}

// What the server's thread blocks while it waits: its handler blocks both
// while it runs, and the server blocks them while it prints its PID line, so
// a sample that shows caught signals held back is taken again, for up to a
// second. The status route shows the main thread, sampled as it is.
static void zk_sample_blocked(void)
{
	zk_masks m;

	zk_pace.blocked = zk_both; // unreadable: nothing to wait for
	for (int looks = 0; !zk_server.gone && zk_look(&m); looks++) {
		zk_pace.blocked = m.blocked & zk_both;
		if (zk_server.stat < 0 || (m.blocked & m.caught & zk_both) == 0 || looks == 1000)
			return;
		if (looks >= 16)
			zk_nap(1000000);
	}
}

void zk_pace_begin(void)
{
	zk_sample_blocked();
	// A client killed mid-text can leave a signal pending: the start signal must not merge into it.
	zk_pace.maybe = zk_usr2;
}

// A signal merges with a pending one of its kind, and SIGUSR1 would overtake
// a pending SIGUSR2: Linux delivers the lower number first. So SIGUSR2 waits
// only for SIGUSR2, and right after a SIGUSR1 it need not wait at all.
bool zk_sending(void)
{
	return !zk_server.gone && zk_server.error == 0;
}

bool zk_send(int pid, int sig)
{
	if (!zk_sending())
		return false;
	zk_wait(sig == SIGUSR1 ? zk_both : zk_usr2);
	if (zk_server.gone)
		return false;
	if (zk_blind() && zk_server.timed)
		clock_gettime(zk_server.cpu, &zk_pace.ran);
	if (zk_signal(pid, sig) != 0) {
		if (errno == ESRCH)
			zk_server.gone = true;
		else
			zk_server.error = errno;
		return false;
	}
	zk_pace.maybe |= 1ULL << (sig - 1);
	clock_gettime(CLOCK_MONOTONIC, &zk_pace.sent);
	return true;
}

bool zk_wait_taken(void)
{
	zk_wait(zk_both);
	return !zk_server.gone;
}

// Asleep, or stopped: not between taking a signal and blocking for its handler.
static bool zk_asleep(char state)
{
	return state == 'S' || state == 'T' || state == 't';
}

// Waits until the server's handler has returned from the last signal: its
// thread blocks no more than it did before the text. The kernel clears a
// signal's pending bit a moment before it installs the handler's mask, so a
// look that shows neither must also find the thread asleep again, or see on
// its CPU clock that it has run for longer than that moment takes.
bool zk_wait_handled(void)
{
	zk_masks m;
	struct timespec first, now;
	bool clocked = false;

	if (zk_blind())
		return !zk_server.gone && !zk_exited(); // nothing more to go by
	for (zk_backoff b = {0, 1000, {0, 0}}; !zk_server.gone && zk_look(&m); zk_back_off(&b)) {
		if ((m.pending & zk_both) != 0 || (m.blocked & zk_both & ~zk_pace.blocked) != 0) {
			clocked = false;
			continue;
		}
		if (m.state == '\0')
			m.state = zk_status_state();
		if (zk_asleep(m.state) || !zk_server.timed || clock_gettime(zk_server.cpu, &now) != 0)
			return !zk_exited();
		if (!clocked) {
			first = now;
			clocked = true;
		} else if (zk_ns(&first, &now) >= zk_setup_ns)
			return !zk_exited();
	}
	return !zk_server.gone && !zk_exited();
}
