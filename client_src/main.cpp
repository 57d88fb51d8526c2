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

// glibc 2.36 declares them without C linkage for C++.
extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept;
extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept;
static const unsigned int zk_signal_thread = 1; // PIDFD_SIGNAL_THREAD, Linux 6.9

static const unsigned long long zk_usr1 = 1ULL << (SIGUSR1 - 1);
static const unsigned long long zk_usr2 = 1ULL << (SIGUSR2 - 1);

// Where the server's status cannot be read, each signal is given at least this
// long to be taken: enough on an idle machine, best effort on a busy one.
static const long zk_blind_gap_ns = 2000000;

// How a signal reaches the server: the whole process, or its one thread.
enum zk_route { zk_by_kill, zk_by_tgkill, zk_by_pidfd, zk_by_pidfd_thread };

// What the client knows of its server. zk_char2signal is handed only a pid
// and a byte, so this lives beside it rather than in its arguments.
static struct {
	int pidfd;                // names that one process; -1 where pidfds do not exist
	zk_route route;
	pid_t seen;               // its pid in the /proc this client sees; 0 if none
	int status;               // /proc/<seen>/status, or -1
	int stat;                 // /proc/<seen>/stat, looked at when signals go to its thread; or -1
	off_t window;             // where a look at the status starts reading it
	bool gone;                // the server has exited: nothing more may be sent
	unsigned long long maybe; // the signals that may still be pending there
	struct timespec sent;     // when the last signal went
	long take_ns;             // how long the server usually takes to take one
	// Without /proc: whether the server has run since the last signal.
	bool timed;               // cpu can be read
	clockid_t cpu;            // the server's CPU-time clock
	struct timespec ran;      // its reading just before the last signal
} zk_server = {-1, zk_by_kill, 0, -1, -1, 0, false, 0, {0, 0}, 2000, false, 0, {0, 0}};

// Bounds on what is learnt: a look costs microseconds, and a stopped
// server must not make the client spin for long.
static const long zk_take_min_ns = 250, zk_take_max_ns = 50000;

static volatile sig_atomic_t zk_interrupted;

// The lines of the status text that a look reads.
struct zk_masks {
	unsigned long long thread, pending, blocked, ignored, caught;
};

// The value after "\n<key>:\t" in text, or null.
static const char *zk_field(const char *text, const char *key)
{
	const char *line = strstr(text, key);

	return line == nullptr ? nullptr : line + strlen(key);
}

// The five signal lines, in the kernel's order; false unless all are whole.
static bool zk_parse(const char *text, zk_masks *m)
{
	static const char *const keys[] = {"\nSigPnd:\t", "\nShdPnd:\t", "\nSigBlk:\t", "\nSigIgn:\t", "\nSigCgt:\t"};
	unsigned long long *values[] = {&m->thread, &m->pending, &m->blocked, &m->ignored, &m->caught};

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

// Where key begins in the text of fd, or -1 (errno says why, or is 0). Read
// in sequence, the kernel renders the text once; the tail of each read is
// kept in case it holds part of the key.
static off_t zk_offset(int fd, const char *key)
{
	char buf[4096];
	size_t keep = 0, size = strlen(key);
	off_t base = 0;
	ssize_t n;

	errno = 0;
	if (lseek(fd, 0, SEEK_SET) != 0)
		return -1;
	while ((n = read(fd, buf + keep, sizeof buf - 1 - keep)) > 0) {
		size_t len = keep + static_cast<size_t>(n);
		buf[len] = '\0';
		const char *at = strstr(buf, key);
		if (at != nullptr)
			return base + (at - buf);
		keep = len < size ? len : size - 1;
		memmove(buf, buf + len - keep, keep);
		base += static_cast<off_t>(len - keep);
	}
	return -1;
}

// Where a look must start so that it holds the signal lines. Many groups make
// one line long (the kernel allows 65,536), and push them past a page.
static bool zk_locate(void)
{
	off_t pos = zk_offset(zk_server.status, "\nSigPnd:\t");

	if (pos < 0) {
		zk_server.gone = errno == ESRCH;
		return false;
	}
	zk_server.window = pos + 512 < 4096 ? 0 : pos - 1024;
	return true;
}

// A fatal signal marks every thread with SIGKILL at once; from then on, what
// is sent to the process is dropped, and its pending set reads clear.
static bool zk_dying(unsigned long long pending)
{
	return (pending & 1ULL << (SIGKILL - 1)) != 0;
}

// Whether the server has exited, seen through its pidfd, without waiting.
static bool zk_exited(void)
{
	struct pollfd p = {zk_server.pidfd, POLLIN, 0};

	return zk_server.pidfd >= 0 && poll(&p, 1, 0) > 0;
}

// Sleeps ns, or less if the server exits meanwhile.
static void zk_nap(long ns)
{
	struct timespec t = {ns / 1000000000L, ns % 1000000000L};
	struct pollfd p = {zk_server.pidfd, POLLIN, 0};

	if (zk_server.pidfd < 0)
		nanosleep(&t, nullptr);
	else if (ppoll(&p, 1, &t, nullptr) > 0)
		zk_server.gone = true;
}

// One read of the server's status; false when it tells nothing, and then
// gone says whether the server has exited. threads, if given, gets its count.
static bool zk_look_status(zk_masks *m, long *threads)
{
	char buf[4096];

	for (int tries = 0; tries < 2 && zk_server.status >= 0; tries++) {
		ssize_t n = pread(zk_server.status, buf, sizeof buf - 1, zk_server.window);
		if (n < 0) {
			zk_server.gone = errno == ESRCH;
			return false;
		}
		buf[n] = '\0';
		// A zombie's status still reads; past the first page its State line is not there.
		const char *state = zk_server.window == 0 ? zk_field(buf, "\nState:\t") : nullptr;
		if (state != nullptr ? *state == 'Z' || *state == 'X' : zk_exited()) {
			zk_server.gone = true;
			return false;
		}
		if (zk_parse(buf, m)) {
			if (zk_dying(m->thread | m->pending)) {
				zk_server.gone = true;
				return false;
			}
			const char *count = threads != nullptr ? zk_field(buf, "\nThreads:\t") : nullptr;
			if (count != nullptr)
				*threads = strtol(count, nullptr, 10);
			return true;
		}
		// The lines before them changed length: find them again.
		if (!zk_locate())
			return false;
	}
	return false;
}

// The pending set of the server's one thread, from its stat line: signals
// sent to that thread, not the process-wide set. Only pending is filled.
static bool zk_look_stat(zk_masks *m)
{
	static const unsigned long long zk_exiting = 0x4; // PF_EXITING, in the flags field
	char buf[4096];
	ssize_t n = pread(zk_server.stat, buf, sizeof buf - 1, 0);

	if (n <= 0) {
		zk_server.gone = n < 0 && errno == ESRCH;
		return false;
	}
	buf[n] = '\0';
	// The command name may hold spaces and parentheses: fields count from the last.
	const char *s = strrchr(buf, ')');
	if (s == nullptr || s[1] != ' ')
		return false;
	s += 2;
	char state = *s;
	unsigned long long flags = 0;
	for (int field = 3; field < 31 && s != nullptr; field++) {
		if (field == 9)
			flags = strtoull(s, nullptr, 10);
		if ((s = strchr(s, ' ')) != nullptr)
			s++;
	}
	if (s == nullptr)
		return false;
	m->pending = strtoull(s, nullptr, 10);
	if (state == 'Z' || state == 'X' || (flags & zk_exiting) != 0 || zk_dying(m->pending)) {
		zk_server.gone = true;
		return false;
	}
	return true;
}

static bool zk_look(zk_masks *m)
{
	return zk_server.stat >= 0 ? zk_look_stat(m) : zk_look_status(m, nullptr);
}

// Caught or blocked, a signal waits for its receiver; otherwise its default
// action ends the process: a mistyped pid, or a server not yet ready. One that
// is blocked and ignored would never be taken.
static bool zk_takes_both(const zk_masks *m)
{
	unsigned long long both = zk_usr1 | zk_usr2;

	return ((m->caught | (m->blocked & ~m->ignored)) & both) == both;
}

// A hex line of a thread's status, or false.
static bool zk_thread_mask(const char *tid, const char *key, unsigned long long *mask)
{
	char path[64], buf[64];

	snprintf(path, sizeof path, "/proc/%d/task/%s/status", zk_server.seen, tid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	off_t at = zk_offset(fd, key);
	ssize_t n = at < 0 ? -1 : pread(fd, buf, sizeof buf - 1, at + static_cast<off_t>(strlen(key)));
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = '\0';
	*mask = strtoull(buf, nullptr, 16);
	return true;
}

// What every thread blocks: a process-directed signal goes to any thread
// that does not block it. Read without allocating, as the rest of the client.
static bool zk_all_threads_block(unsigned long long *blocked)
{
	char path[32], buf[4096];
	long n;

	snprintf(path, sizeof path, "/proc/%d/task", zk_server.seen);
	int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return false;
	*blocked = ~0ULL;
	bool ok = true;
	while (ok && (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0)
		for (long at = 0; ok && at < n;) {
			unsigned short reclen;
			memcpy(&reclen, buf + at + 16, sizeof reclen);
			const char *name = buf + at + 19; // after d_ino, d_off, d_reclen, d_type
			unsigned long long mask = 0;
			if (name[0] != '.') {
				ok = zk_thread_mask(name, "\nSigBlk:\t", &mask);
				*blocked &= mask;
			}
			at += reclen;
		}
	close(dir);
	return ok && n == 0;
}

// Why nothing may be sent to pid, on standard error; false then.
static bool zk_refuse(const char *why, int pid)
{
	zk_dprintf(2, why, pid);
	return false;
}

// Waits for the process to be able to take both signals: a server started a
// moment ago installs its handler within microseconds, so one that would be
// hurt is watched for about a second before it is refused. threads gets its
// count of threads, 0 if unknown.
static bool zk_ready(int pid, long *threads)
{
	zk_masks m;

	*threads = 0;
	for (int looks = 0; zk_look_status(&m, threads); looks++) {
		if (*threads > 1 && !zk_all_threads_block(&m.blocked))
			m.blocked = 0;
		if (zk_takes_both(&m))
			return true;
		if (looks == 1000)
			return zk_refuse("client: process %d neither catches nor blocks SIGUSR1 and SIGUSR2\n", pid);
		zk_nap(1000000);
	}
	if (zk_server.gone)
		return zk_refuse("client: no process %d\n", pid);
	return true; // unreadable: nothing to go by, so sent unchecked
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
	for (bool late = false; !zk_server.gone;) {
		zk_nap(zk_blind_gap_ns);
		bool ran = zk_has_run();
		if (ran && !late)
			return;
		late = !ran;
	}
}

// Waits until no signal in mask may still be pending at the server. After
// the first look the next come at once; then sleeps, longer after a second,
// so a stopped server costs no CPU.
static void zk_wait(unsigned long long mask)
{
	long nap = 1000;
	struct timespec since = {0, 0};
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
		if (looks < 16)
			continue;
		if (looks == 16)
			clock_gettime(CLOCK_MONOTONIC, &since);
		looks = 17; // bounded, however long the server makes it wait
		zk_nap(nap);
		long most = zk_since_ns(&since) < 1000000000L ? 4000000 : 64000000;
		nap = nap * 2 < most ? nap * 2 : most;
		if (zk_server.gone)
			return;
	}
	if (!zk_server.gone)
		zk_wait_blind();
	zk_server.maybe = 0;
}

static int zk_signal(int pid, int sig)
{
	switch (zk_server.route) {
	case zk_by_pidfd:
		return pidfd_send_signal(zk_server.pidfd, sig, nullptr, 0);
	case zk_by_pidfd_thread:
		return pidfd_send_signal(zk_server.pidfd, sig, nullptr, zk_signal_thread);
	case zk_by_tgkill:
		return tgkill(pid, pid, sig);
	default:
		return kill(pid, sig);
	}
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
	if (zk_signal(pid, sig) != 0 && errno == ESRCH) {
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

// The decimal after key in the first page of fd's text, or none.
static long zk_number(int fd, const char *key, long none)
{
	char buf[4096];
	ssize_t n = pread(fd, buf, sizeof buf - 1, 0);

	buf[n > 0 ? n : 0] = '\0';
	const char *value = zk_field(buf, key);
	return value == nullptr ? none : strtol(value, nullptr, 10);
}

// The Pid line of a pidfd's fdinfo: its pid as this /proc knows it, 0 if it
// lies outside, -1 once it has exited.
static pid_t zk_pid_seen(int pidfd)
{
	char path[48];

	snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	pid_t pid = static_cast<pid_t>(zk_number(fd, "\nPid:\t", 0));
	close(fd);
	return pid;
}

// Without pidfds, a pid names the same process in /proc only if /proc is of
// this client's PID namespace.
static bool zk_proc_is_ours(void)
{
	char self[16];
	ssize_t n = readlink("/proc/self", self, sizeof self - 1);

	if (n <= 0)
		return false;
	self[n] = '\0';
	return strtol(self, nullptr, 10) == getpid();
}

// Takes hold of the one process that pid names and of what this client can
// see of it; false, with the reason said, if nothing may be sent.
static bool zk_open(int pid)
{
	char path[32];

	zk_server.pidfd = pidfd_open(pid, 0);
	if (zk_server.pidfd < 0 && errno == ESRCH)
		return zk_refuse("client: no process %d\n", pid);
	if (zk_server.pidfd < 0 && errno == EINVAL)
		return zk_refuse("client: %d is a thread, not a process\n", pid);
	zk_server.route = zk_server.pidfd >= 0 ? zk_by_pidfd : zk_by_kill;
	if (zk_signal(pid, 0) != 0)
		return zk_refuse(errno == EPERM ? "client: not allowed to signal process %d\n" : "client: no process %d\n", pid);
	zk_server.seen = zk_server.pidfd >= 0 ? zk_pid_seen(zk_server.pidfd) : zk_proc_is_ours() ? pid : 0;
	if (zk_server.seen < 0)
		return zk_refuse("client: no process %d\n", pid);
	if (zk_server.seen == 0)
		return true;
	snprintf(path, sizeof path, "/proc/%d/status", zk_server.seen);
	zk_server.status = open(path, O_RDONLY | O_CLOEXEC);
	// Still its pid after the open: the file is that process's, not a successor's.
	if (zk_server.pidfd >= 0 && zk_pid_seen(zk_server.pidfd) != zk_server.seen) {
		close(zk_server.status);
		zk_server.status = -1;
	}
	if (zk_server.status >= 0 && zk_number(zk_server.status, "\nTgid:\t", -1) != zk_server.seen)
		return zk_refuse("client: %d is a thread, not a process\n", pid);
	return true;
}

// Two senders at once would interleave their bits, so each takes the lock
// first. A client that waits long says for whom.
static void zk_take_turn(int pid)
{
	int lock = zk_lockfile(zk_server.pidfd, zk_server.status);

	if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) == 0)
		return;
	alarm(1);
	if (flock(lock, LOCK_EX) == 0) {
		alarm(0);
		return;
	}
	pid_t holder = zk_lockholder(lock);
	if (holder > 0)
		zk_dprintf(2, "client: waiting for process %d, which is sending to process %d\n", holder, pid);
	else
		zk_dprintf(2, "client: waiting for another sender to process %d\n", pid);
	while (flock(lock, LOCK_EX) != 0 && errno == EINTR)
		continue;
}

// A process with one thread is signalled on that thread, and its stat line,
// a third of the cost of its status to read, shows that thread's pending set.
static void zk_choose_route(int pid, long threads)
{
	char path[32];

	if (zk_server.status < 0) {
		zk_server.timed = clock_getcpuclockid(pid, &zk_server.cpu) == 0;
		return;
	}
	if (threads != 1)
		return;
	snprintf(path, sizeof path, "/proc/%d/stat", zk_server.seen);
	zk_server.stat = open(path, O_RDONLY | O_CLOEXEC);
	if (zk_server.stat < 0)
		return;
	bool flag = zk_server.pidfd >= 0 && pidfd_send_signal(zk_server.pidfd, 0, nullptr, zk_signal_thread) == 0;
	zk_server.route = flag ? zk_by_pidfd_thread : zk_by_tgkill;
}

// Ends the client as sig would have, so that its parent sees why.
static void zk_end_by(int sig)
{
	signal(sig, SIG_DFL);
	raise(sig);
}

// The first interrupt lets the byte in flight and the zero byte go, so the
// server prints what came and waits for a new text; a second ends at once,
// and so does a server that has not taken them within a second.
static void zk_interrupt(int sig)
{
	if (zk_interrupted != 0)
		zk_end_by(sig);
	zk_interrupted = sig;
	alarm(1);
}

// Bounds the wait for the lock, and for an interrupted text.
static void zk_alarm(int)
{
	if (zk_interrupted != 0)
		zk_end_by(zk_interrupted);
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
	struct sigaction alarm_sa = {};
	int pid = ac == 3 && zk_isnum(av[1]) ? zk_atoi(av[1]) : 0;
	long threads = 0;

	if (pid <= 0) {
		zk_printf("Argument error !");
		return 1;
	}
	if (!zk_open(pid) || !zk_ready(pid, &threads)) {
		zk_printf("Argument error !");
		return 1;
	}
	// Without SA_RESTART, so that it ends a wait for the lock.
	alarm_sa.sa_handler = zk_alarm;
	sigemptyset(&alarm_sa.sa_mask);
	sigaction(SIGALRM, &alarm_sa, nullptr);
	zk_take_turn(pid);
	zk_choose_route(pid, threads);
	zk_catch_interrupts();
	// A client killed mid-text can leave a signal pending: the start signal must not merge into it.
	zk_server.maybe = zk_usr2;
	zk_send(pid, SIGUSR2);
	for (const char *s = av[2]; *s != '\0' && zk_interrupted == 0 && !zk_server.gone; s++)
		zk_char2signal(pid, *s);
	zk_char2signal(pid, 0);
	zk_wait(zk_usr1 | zk_usr2);
	if (zk_interrupted != 0)
		zk_end_by(zk_interrupted);
	if (zk_server.gone) {
		zk_dprintf(2, "client: process %d exited before it took the text\n", pid);
		return 1;
	}
	return 0;
}
