// Takes hold of the one process a pid names, refuses with a reason one that
// must not be sent to, chooses how its signals go, and sends them.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "client.hpp"
#include "extra/kernel.hpp"
#include "libzkx.hpp"

zk_peer zk_target = {0, -1, zk_by_kill, 0, -1, -1};

// A process that only blocks the signals must be seen to block them on every
// look, a millisecond apart, for this long and this many looks: a shell blocks
// every signal for a moment around each fork, a long one on a slow machine.
static const long long zk_steady_ns = 200000000;
static const int zk_steady_looks = 64;
// A server started a moment ago installs its handler within microseconds:
// one that would be hurt is watched this long before it is refused.
static const long long zk_ready_ns = 1000000000;

// A mark drawn afresh for each text, so that the server tells its signals
// from any other sender's even where it cannot see the client's pid.
static int zk_draw_mark(void)
{
	unsigned int mark = 0;

	while (mark == 0)
		if (getrandom(&mark, sizeof mark, GRND_NONBLOCK) != sizeof mark) {
			struct timespec t;
			clock_gettime(CLOCK_MONOTONIC, &t);
			mark = static_cast<unsigned int>(t.tv_nsec) ^ static_cast<unsigned int>(getpid());
		}
	return static_cast<int>(mark);
}

// What every signal of this text carries, filled in once as sigqueue would.
static siginfo_t zk_queued;

static void zk_mark_signals(void)
{
	zk_queued.si_code = SI_QUEUE;
	zk_queued.si_pid = getpid();
	zk_queued.si_uid = getuid();
	zk_queued.si_value.sival_int = zk_draw_mark();
}

// Sends sig by the route chosen, queued with the text's mark: the kernel
// keeps its value across PID namespaces, where it clears the sender's pid.
int zk_signal(int pid, int sig)
{
	siginfo_t info = zk_queued;

	info.si_signo = sig;
	switch (zk_target.route) {
	case zk_by_pidfd:
		return pidfd_send_signal(zk_target.pidfd, sig, &info, 0);
	case zk_by_pidfd_thread:
		return pidfd_send_signal(zk_target.pidfd, sig, &info, zk_pidfd_signal_thread);
	case zk_by_tgkill:
		return zk_tgsigqueueinfo(pid, pid, sig, &info);
	default:
		return sigqueue(pid, sig, info.si_value);
	}
}

// Whether the process may be signalled at all, sending nothing.
static int zk_probe(void)
{
	return zk_target.pidfd >= 0 ? pidfd_send_signal(zk_target.pidfd, 0, nullptr, 0) : kill(zk_target.pid, 0);
}

static bool zk_no_process(void)
{
	return zk_fail("client: no process %d\n", zk_target.pid);
}

// A look that failed: only a process that has gone is no process.
static bool zk_cannot_look(int error)
{
	if (error == ENOENT || error == ESRCH)
		return zk_no_process();
	return zk_fail("client: cannot look at process %d: %s\n", zk_target.pid, strerror(error));
}

// Whether the process is still there, as the pidfd or a probe says.
static bool zk_alive(void)
{
	return zk_target.pidfd >= 0 ? !zk_has_exited() : kill(zk_target.pid, 0) == 0 || errno == EPERM;
}

// After a file of the process was opened by its pid: a pid is not reused
// while its process lives, so one that has not exited since is the file's.
static bool zk_still_seen(void)
{
	return !zk_has_exited() || zk_no_process();
}

// Opens a file of the process in the /proc this client sees, and makes sure
// it is that process's; or fails with the reason said. A live process whose
// entry is not there is hidden from this /proc: fd is -1, and that is no failure.
static bool zk_open_proc(const char *name, int *fd)
{
	char path[32];

	snprintf(path, sizeof path, "/proc/%d/%s", zk_target.seen, name);
	*fd = open(path, O_RDONLY | O_CLOEXEC);
	if (*fd >= 0)
		return zk_still_seen();
	return (errno == ENOENT && zk_alive()) || zk_cannot_look(errno);
}

// Takes hold of the one process that pid names and of what this client can
// see of it; false, with the reason said, if nothing may be sent. Only a
// /proc that does not show the process (none, one of another PID namespace,
// an entry hidden) leaves it without a look, and sending unchecked.
static bool zk_open(void)
{
	zk_target.pidfd = pidfd_open(zk_target.pid, 0);
	if (zk_target.pidfd < 0 && errno == ESRCH)
		return zk_no_process();
	// A pid that names a thread but not a process (ENOENT since Linux 6.9).
	if (zk_target.pidfd < 0 && (errno == EINVAL || errno == ENOENT))
		return kill(zk_target.pid, 0) == 0 || errno == EPERM
			? zk_fail("client: %d is a thread, not a process\n", zk_target.pid)
			: zk_no_process();
	if (zk_target.pidfd < 0 && errno != ENOSYS)
		return zk_cannot_look(errno);
	zk_target.route = zk_target.pidfd >= 0 ? zk_by_pidfd : zk_by_kill;
	if (zk_probe() != 0) {
		if (errno == EPERM)
			return zk_fail("client: not allowed to signal process %d\n", zk_target.pid);
		return errno == ESRCH ? zk_no_process() : zk_fail("client: cannot signal process %d: %s\n", zk_target.pid, strerror(errno));
	}
	bool ours;
	if (zk_target.pidfd >= 0 ? !zk_pid_seen(zk_target.pidfd, &zk_target.seen) : !zk_proc_is_ours(&ours))
		return zk_cannot_look(errno);
	if (zk_target.pidfd < 0)
		zk_target.seen = ours ? zk_target.pid : 0;
	if (zk_target.seen < 0)
		return zk_no_process();
	if (zk_target.seen == 0)
		return true;
	return zk_open_proc("status", &zk_target.status);
}

// Caught, a signal waits for its handler; blocked and not ignored, for its
// receiver. Otherwise its default action ends the process: a mistyped pid,
// or a server not yet ready.
static bool zk_catches(const zk_look *l)
{
	return (l->caught & zk_both) == zk_both;
}

static bool zk_blocks(const zk_look *l)
{
	unsigned long long blocked = l->blocked;

	if (l->threads > 1 && !zk_all_threads_block(&blocked))
		return false;
	return ((l->caught | (blocked & ~l->ignored)) & zk_both) == zk_both;
}

// Waits for the process to be able to take both signals, for about a second
// before it is refused; one that only blocks them must do so steadily.
// threads gets its count of threads.
static bool zk_ready(long *threads)
{
	struct timespec steady = {0, 0};
	int blocking = 0; // looks in a row that saw them blocked

	*threads = 0;
	if (zk_target.status < 0)
		return true; // nothing to go by: sent unchecked
	for (zk_wait w = zk_wait_begin(nullptr);;) {
		zk_look l = zk_look_status();
		if (l.sight != zk_saw)
			return l.sight == zk_saw_exit ? zk_no_process() : zk_cannot_look(l.error);
		if (l.tgid != 0 && l.tgid != zk_target.seen)
			return zk_fail("client: %d is a thread, not a process\n", zk_target.pid);
		*threads = l.threads;
		if (zk_catches(&l))
			return true;
		if (!zk_blocks(&l))
			blocking = 0;
		else if (blocking++ == 0)
			clock_gettime(CLOCK_MONOTONIC, &steady);
		else if (blocking >= zk_steady_looks && zk_ns_since(&steady) >= zk_steady_ns)
			return true;
		if (zk_ns_since(&w.since) >= zk_ready_ns)
			return zk_fail("client: process %d neither catches nor blocks SIGUSR1 and SIGUSR2\n", zk_target.pid);
		// Steadiness is seen over naps of a millisecond, not over quick looks.
		if (blocking > 0 ? !zk_nap(1000000) : !zk_wait_more(&w, l.state))
			return zk_no_process();
	}
}

// A process with one thread is signalled on that thread, and its stat line,
// a third of the cost of its status to read, shows that thread's pending
// set.
static bool zk_choose_route(long threads)
{
	if (zk_target.status < 0 || threads != 1)
		return true;
	if (!zk_open_proc("stat", &zk_target.stat))
		return false;
	if (zk_target.stat < 0)
		return true;
	bool flag = zk_target.pidfd >= 0 && pidfd_send_signal(zk_target.pidfd, 0, nullptr, zk_pidfd_signal_thread) == 0;
	zk_target.route = flag ? zk_by_pidfd_thread : zk_by_tgkill;
	return true;
}

// The target's CPU time so far; false where it cannot be read. Its clock is
// found the first time it is asked for.
bool zk_cpu_time(struct timespec *t)
{
	static int found; // 0 not yet, 1 found, -1 none
	static clockid_t cpu;

	if (found == 0)
		found = clock_getcpuclockid(zk_target.pid, &cpu) == 0 ? 1 : -1;
	return found == 1 && clock_gettime(cpu, t) == 0;
}

static long zk_threads;

bool zk_take_hold(int pid)
{
	zk_target.pid = pid;
	zk_mark_signals();
	return zk_open() && zk_ready(&zk_threads);
}

// After the lock: if the client had to wait for it, the process may have
// changed meanwhile, so it must still take both signals, and its pid still
// name it (the status file reads the process the pidfd holds, or fails).
bool zk_hold_again(bool waited)
{
	if (waited && !zk_ready(&zk_threads))
		return false;
	return zk_choose_route(zk_threads);
}
