// Sends each signal once it can no longer merge or overtake one still
// pending, and waits at the end until the server has handled the text.
#include <cerrno>
#include <ctime>

#include "client.hpp"

// Where the server's status cannot be read, each signal is given at least this
// long to be taken: enough on an idle machine, best effort on a busy one.
static const long long zk_blind_gap_ns = 2000000;

// Bounds on what is learnt: a look costs microseconds, and a stopped
// server must not make the client spin for long.
static const long long zk_take_min_ns = 250, zk_take_max_ns = 50000;

// A thread that takes a signal has had the CPU this long at most before its
// handler's mask is in place.
static const long long zk_setup_ns = 1000000;

// The pacing's memory. It alone decides that the target has gone.
static struct {
	unsigned long long maybe;  // the signals that may still be pending there
	unsigned long long resting; // what a server of several threads blocks in its main thread while it waits
	struct timespec sent;      // when the last signal went
	long long take_ns;         // how long the server usually takes to take one
	struct timespec ran;       // blind: its CPU clock just before the last signal
	bool gone;                 // it has exited: nothing more may be sent
	int error;                 // why a signal could not be sent, or 0
	bool unsent;               // some signal of the text did not go
} zk_pace = {0, 0, {0, 0}, 2000, {0, 0}, false, 0, false};

static long long zk_ns(const struct timespec *from, const struct timespec *to)
{
	return (static_cast<long long>(to->tv_sec) - from->tv_sec) * 1000000000 + (to->tv_nsec - from->tv_nsec);
}

static bool zk_blind(void)
{
	return zk_target.status < 0;
}

// A look that comes before the server has taken the signal costs a whole
// look, so the first waits on the clock for as long as that usually takes:
// shorter after a first look that found the way clear, longer after one that did not.
static void zk_learn(bool clear)
{
	long long t = zk_pace.take_ns;

	t = clear ? t - t / 8 : t + t / 4;
	zk_pace.take_ns = t < zk_take_min_ns ? zk_take_min_ns : t > zk_take_max_ns ? zk_take_max_ns : t;
}

// Whether the server has had the CPU since the last signal went.
static bool zk_has_run(void)
{
	struct timespec now;

	if (!zk_cpu_time(&now))
		return true; // nothing to go by
	return zk_ns(&zk_pace.ran, &now) > 0;
}

// Without a look, a gap after a signal, and more for as long as the server's
// CPU clock shows it has not run since: a busy CPU or a stalled machine can
// keep it waiting far longer. If it was late, one more gap lets it finish
// taking the signal before the next may go.
static void zk_wait_blind(void)
{
	zk_wait w = zk_wait_begin("to take the text");

	for (bool late = false; !zk_pace.gone;) {
		zk_pace.gone = !zk_nap(zk_blind_gap_ns);
		bool ran = zk_has_run();
		if (ran && !late)
			return;
		late = !ran;
		zk_wait_say(&w, '\0');
	}
}

// Waits until no signal in mask may still be pending at the server; false
// if it has gone, and was seen to leave one of them pending or cannot be seen.
static bool zk_wait_clear(unsigned long long mask)
{
	if ((zk_pace.maybe & mask) == 0)
		return true;
	while (zk_ns_since(&zk_pace.sent) < zk_pace.take_ns)
		continue;
	for (zk_wait w = zk_wait_begin("to take the text");;) {
		zk_look l = {};
		if (zk_blind())
			l.sight = zk_saw_nothing;
		else
			l = zk_look_at();
		// A process that has exited shows what it never took, for a while;
		// once that no longer shows, it may have taken them all, and its
		// client can say only that it did not print the text.
		if (l.sight == zk_saw_exit) {
			zk_pace.gone = true;
			return l.pending == zk_unknown || (l.pending & mask) == 0;
		}
		if (l.sight == zk_saw_nothing) {
			zk_wait_blind();
			zk_pace.maybe = 0;
			return !zk_pace.gone;
		}
		zk_pace.maybe = l.pending & zk_both;
		bool clear = (zk_pace.maybe & mask) == 0;
		if (w.looks == 0)
			zk_learn(clear);
		if (clear)
			return true;
		// A nap that ends as the server exits is followed by one more look:
		// it may have taken the signal first, and its remains show whether.
		zk_wait_more(&w, l.state);
	}
}

void zk_pace_begin(void)
{
	// A server of several threads shows its main thread's mask, which
	// another thread's work does not change: taken as it is.
	if (!zk_blind() && zk_target.stat < 0) {
		zk_look l = zk_look_status();
		zk_pace.resting = l.blocked & zk_both;
	}
	// A client killed mid-text can leave a signal pending: the start signal must not merge into it.
	zk_pace.maybe = zk_usr2;
}

bool zk_may_send(void)
{
	return !zk_pace.gone && zk_pace.error == 0;
}

int zk_send_error(void)
{
	return zk_pace.error;
}

// A signal merges with a pending one of its kind, and SIGUSR1 would overtake
// a pending SIGUSR2: Linux delivers the lower number first. So SIGUSR2 waits
// only for SIGUSR2, and right after a SIGUSR1 it need not wait at all.
bool zk_send(int pid, int sig)
{
	zk_pace.unsent = true;
	if (!zk_may_send() || !zk_wait_clear(sig == SIGUSR1 ? zk_both : zk_usr2) || zk_pace.gone)
		return false;
	if (zk_blind())
		zk_cpu_time(&zk_pace.ran);
	if (zk_signal(pid, sig) != 0) {
		if (errno == ESRCH)
			zk_pace.gone = true;
		else
			zk_pace.error = errno;
		return false;
	}
	zk_pace.unsent = false;
	zk_pace.maybe |= 1ULL << (sig - 1);
	clock_gettime(CLOCK_MONOTONIC, &zk_pace.sent);
	return true;
}

// Whether every signal of the text went and was taken, even by a server
// that has exited since.
bool zk_wait_taken(void)
{
	return !zk_pace.unsent && zk_pace.error == 0 && zk_wait_clear(zk_both);
}

// Asleep, or stopped by a signal: not between taking a signal and blocking
// for its handler. A tracer's stop ('t') can fall in between. A leader that
// has exited while other threads live takes nothing.
static bool zk_asleep(char state)
{
	return state == 'S' || state == 'T' || state == 'Z';
}

// Whether the server still holds back what it takes: a thread that catches
// the signals blocks them while it handles one (and a receiver that takes
// them with sigwaitinfo shows them unblocked only while it waits); a server
// of several threads shows its main thread, against its resting mask.
static bool zk_held(const zk_look *l)
{
	if (zk_target.stat >= 0)
		return (l->blocked & l->caught & zk_both) != 0;
	return (l->blocked & zk_both & ~zk_pace.resting) != 0;
}

// Waits until the server has handled the last signal: nothing pending,
// nothing held back. The kernel clears a signal's pending bit a moment
// before it installs the handler's mask, so a look that shows neither must
// also find the thread asleep again, or see on its CPU clock that it has run
// for longer than that moment takes.
bool zk_wait_handled(void)
{
	struct timespec first = {0, 0}, now;
	bool clocked = false;

	if (zk_blind())
		return !zk_pace.gone && !zk_has_exited(); // nothing more to go by
	for (zk_wait w = zk_wait_begin("to print the text");;) {
		zk_look l = zk_look_at();
		if (l.sight == zk_saw_exit)
			return false;
		if (l.sight == zk_saw_nothing)
			return !zk_has_exited(); // nothing more to go by
		if ((l.pending & zk_both) != 0 || zk_held(&l))
			clocked = false;
		else {
			char state = l.state != '\0' ? l.state : zk_status_state();
			if (zk_asleep(state) || !zk_cpu_time(&now))
				return !zk_has_exited();
			if (!clocked) {
				first = now;
				clocked = true;
			} else if (zk_ns(&first, &now) >= zk_setup_ns)
				return !zk_has_exited();
		}
		// Naps stay short while the server runs (it prints a byte a write),
		// and grow once it waits (its output stalled). Its CPU clock would
		// tell as much, but moves only a tick at a time seen from here.
		if (l.state == 'R')
			zk_wait_brisk(&w);
		if (!zk_wait_more(&w, l.state))
			return false;
	}
}
