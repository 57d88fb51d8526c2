#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "libzkx.hpp"

static const unsigned long long zk_usr1 = 1ULL << (SIGUSR1 - 1);
static const unsigned long long zk_usr2 = 1ULL << (SIGUSR2 - 1);

// Where the server's status cannot be read, each signal is given at least this
// long to be taken: enough on an idle machine, best effort on a busy one.
static const long zk_blind_gap_ns = 2000000;

// What the client knows of its server. zk_char2signal is handed only a pid
// and a byte, so this lives beside it rather than in its arguments.
static struct {
	int status;               // /proc/<pid>/status, or -1 where there is none
	off_t window;             // where a look starts reading it
	bool gone;                // the server has exited: nothing more may be sent
	unsigned long long maybe; // the signals that may still be pending there
	struct timespec sent;     // when the last signal went
	long take_ns;             // how long the server usually takes to take one
	// Without the status file: whether the server has run since, or exited.
	bool timed;               // cpu can be read
	clockid_t cpu;            // the server's CPU-time clock
	struct timespec ran;      // its reading just before the last signal
	int exited;               // a pidfd, readable once it has exited; or -1
} zk_server = {-1, 0, false, 0, {0, 0}, 2000, false, 0, {0, 0}, -1};

// Bounds on what is learnt: a look costs several microseconds, and a stopped
// server must not make the client spin for long.
static const long zk_take_min_ns = 250, zk_take_max_ns = 50000;

static volatile sig_atomic_t zk_interrupted;

// The lines of the status text that a look reads.
struct zk_masks {
	unsigned long long pending, blocked, ignored, caught;
};

// The value after "\n<key>:\t" in text, or null.
static const char *zk_field(const char *text, const char *key)
{
	const char *line = strstr(text, key);

	return line == nullptr ? nullptr : line + strlen(key);
}

// The four signal lines, in the kernel's order; false unless all are whole.
static bool zk_parse(const char *text, zk_masks *m)
{
	static const char *const keys[] = {"\nShdPnd:\t", "\nSigBlk:\t", "\nSigIgn:\t", "\nSigCgt:\t"};
	unsigned long long *values[] = {&m->pending, &m->blocked, &m->ignored, &m->caught};

	for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
		char *end;
		const char *value = zk_field(text, keys[i]);
		if (value == nullptr)
			return false;
		*values[i] = strtoull(value, &end, 16);
		if (*end != '\n')
			return false;
		text = end;
	}
	return true;
}

// Where a look must start so that it holds the signal lines. Many groups make
// one line long (the kernel allows 65,536), and push them past a page.
static bool zk_locate(void)
{
	static const char key[] = "\nShdPnd:\t";
	char buf[4096];
	size_t keep = 0;
	off_t base = 0;
	ssize_t n;

	if (lseek(zk_server.status, 0, SEEK_SET) != 0)
		return false;
	// Read in sequence, the kernel renders the text once; the tail of each
	// read is kept in case it holds part of the key.
	while ((n = read(zk_server.status, buf + keep, sizeof buf - 1 - keep)) > 0) {
		size_t len = keep + static_cast<size_t>(n);
		buf[len] = '\0';
		const char *at = strstr(buf, key);
		if (at != nullptr) {
			off_t pos = base + (at - buf);
			zk_server.window = pos + 512 < static_cast<off_t>(sizeof buf) ? 0 : pos - 1024;
			return true;
		}
		keep = len < sizeof key ? len : sizeof key - 1;
		memmove(buf, buf + len - keep, keep);
		base += static_cast<off_t>(len - keep);
	}
	zk_server.gone = n < 0 && errno == ESRCH;
	return false;
}

// One read of the server's status; false when it tells nothing, and then
// gone says whether the server has exited.
static bool zk_look(zk_masks *m)
{
	char buf[4096];

	for (int tries = 0; tries < 2 && zk_server.status >= 0; tries++) {
		ssize_t n = pread(zk_server.status, buf, sizeof buf - 1, zk_server.window);
		if (n < 0) {
			zk_server.gone = errno == ESRCH;
			return false;
		}
		buf[n] = '\0';
		const char *state = zk_server.window == 0 ? zk_field(buf, "\nState:\t") : nullptr;
		if (state != nullptr && (*state == 'Z' || *state == 'X')) {
			zk_server.gone = true;
			return false;
		}
		if (zk_parse(buf, m))
			return true;
		// The lines before them changed length: find them again.
		if (!zk_locate())
			return false;
	}
	return false;
}

// Caught or blocked, a signal waits for its receiver; otherwise its default
// action ends the process: a mistyped pid, or a server not yet ready. One that
// is blocked and ignored would never be taken.
static bool zk_takes_both(const zk_masks *m)
{
	unsigned long long both = zk_usr1 | zk_usr2;

	return ((m->caught | (m->blocked & ~m->ignored)) & both) == both;
}

// A server started a moment ago installs its handler within microseconds, so
// a process that would be hurt is watched for about a second before it is refused.
static bool zk_ready(void)
{
	struct timespec nap = {0, 1000000};
	zk_masks m;

	for (int looks = 0; zk_look(&m); looks++) {
		if (zk_takes_both(&m))
			return true;
		if (looks == 1000)
			return false;
		nanosleep(&nap, nullptr);
	}
	return true; // nothing to go by: sent unchecked
}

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

// A look that comes before the server has taken the signal costs a whole
// look, so the first waits on the clock for as long as that usually takes:
// shorter after a first look that found the way clear, longer after one that did not.
static void zk_learn(bool clear)
{
	long t = zk_server.take_ns;

	t = clear ? t - t / 8 : t + t / 4;
	zk_server.take_ns = t < zk_take_min_ns ? zk_take_min_ns : t > zk_take_max_ns ? zk_take_max_ns : t;
}

// Whether the server has had the CPU since the last signal went.
static bool zk_has_run(void)
{
	struct timespec now;

	if (!zk_server.timed || clock_gettime(zk_server.cpu, &now) != 0)
		return true; // nothing to go by
	return zk_ns(&zk_server.ran, &now) > 0;
}

// Without the status, a gap after a signal, and more for as long as the
// server's CPU clock shows it has not run since: a busy CPU or a stalled
// machine can keep it waiting far longer. If it was late, one more gap lets it
// finish taking the signal before the next may go.
static void zk_wait_blind(void)
{
	struct timespec gap = {0, zk_blind_gap_ns};
	struct pollfd exited = {zk_server.exited, POLLIN, 0};

	for (bool late = false;;) {
		if (ppoll(&exited, 1, &gap, nullptr) > 0) {
			zk_server.gone = true;
			return;
		}
		bool ran = zk_has_run();
		if (ran && !late)
			return;
		late = !ran;
	}
}

// Waits until no signal in mask may still be pending at the server. After
// the first look the next come at once; then sleeps, so a stopped server costs no CPU.
static void zk_wait(unsigned long long mask)
{
	struct timespec nap = {0, 1000};
	zk_masks m;

	if ((zk_server.maybe & mask) == 0)
		return;
	while (zk_since_ns(&zk_server.sent) < zk_server.take_ns)
		continue;
	for (int looks = 1; zk_look(&m); looks++) {
		zk_server.maybe = m.pending & (zk_usr1 | zk_usr2);
		bool clear = (zk_server.maybe & mask) == 0;
		if (looks == 1)
			zk_learn(clear);
		if (clear)
			return;
		if (looks > 16) {
			looks = 16; // bounded, however long the server makes it wait
			nanosleep(&nap, nullptr);
			if (nap.tv_nsec < 4000000)
				nap.tv_nsec *= 2;
		}
	}
	if (!zk_server.gone)
		zk_wait_blind();
	zk_server.maybe = 0;
}

// A signal merges with a pending one of its kind, and SIGUSR1 would overtake
// a pending SIGUSR2: Linux delivers the lower number first. So SIGUSR2 waits
// only for SIGUSR2, and right after a SIGUSR1 it need not wait at all.
static void zk_send(int pid, int sig)
{
	zk_wait(sig == SIGUSR1 ? zk_usr1 | zk_usr2 : zk_usr2);
	if (zk_server.gone)
		return;
	if (zk_server.timed)
		clock_gettime(zk_server.cpu, &zk_server.ran);
	if (kill(pid, sig) != 0 && errno == ESRCH) {
		zk_server.gone = true;
		return;
	}
	zk_server.maybe |= 1ULL << (sig - 1);
	clock_gettime(CLOCK_MONOTONIC, &zk_server.sent);
}

void zk_char2signal(int pid, char c)
{
	for (int i = 8; i > 0; i--)
		zk_send(pid, (static_cast<unsigned char>(c) >> (i - 1) & 1) ? SIGUSR2 : SIGUSR1);
}

// Ends the client as sig would have, so that its parent sees why.
static void zk_end_by(int sig)
{
	signal(sig, SIG_DFL);
	raise(sig);
}

// The first interrupt lets the byte in flight and the zero byte go, so the
// server prints what came and waits for a new text; a second ends at once.
static void zk_interrupt(int sig)
{
	if (zk_interrupted != 0)
		zk_end_by(sig);
	zk_interrupted = sig;
}

static void zk_catch_interrupts(void)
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

int main(int ac, char **av)
{
	char path[32];
	int pid = ac == 3 && zk_isnum(av[1]) ? zk_atoi(av[1]) : 0;

	if (pid > 0) {
		snprintf(path, sizeof path, "/proc/%d/status", pid);
		zk_server.status = open(path, O_RDONLY | O_CLOEXEC);
	}
	if (pid <= 0 || !zk_ready()) {
		zk_printf("Argument error !");
		return 1;
	}
	// Two senders at once would interleave their bits; the lock is the server's
	// own file and goes away when this process ends.
	if (zk_server.status >= 0) {
		flock(zk_server.status, LOCK_EX);
	} else {
		zk_server.timed = clock_getcpuclockid(pid, &zk_server.cpu) == 0;
		// glibc 2.36 declares pidfd_open without C linkage for C++.
		zk_server.exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	}
	zk_catch_interrupts();
	zk_send(pid, SIGUSR2);
	for (const char *s = av[2]; *s != '\0' && zk_interrupted == 0 && !zk_server.gone; s++)
		zk_char2signal(pid, *s);
	zk_char2signal(pid, 0);
	zk_wait(zk_usr1 | zk_usr2);
	if (zk_interrupted != 0)
		zk_end_by(zk_interrupted);
	return 0;
}
