// Takes hold of the one process a pid names, refuses with a reason one that
// must not be sent to, and chooses how its signals go.
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "client.hpp"
#include "extra/kernel.hpp"
#include "libzkx.hpp"


zk_target zk_server = {0, -1, zk_by_kill, 0, -1, -1, 0, false, 0, false, 0};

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
	switch (zk_server.route) {
	case zk_by_pidfd:
		return pidfd_send_signal(zk_server.pidfd, sig, &info, 0);
	case zk_by_pidfd_thread:
		return pidfd_send_signal(zk_server.pidfd, sig, &info, zk_pidfd_signal_thread);
	case zk_by_tgkill:
		return zk_tgsigqueueinfo(pid, pid, sig, &info);
	default:
		return sigqueue(pid, sig, info.si_value);
	}
}

// Whether the process may be signalled at all, sending nothing.
static int zk_probe(void)
{
	return zk_server.pidfd >= 0 ? pidfd_send_signal(zk_server.pidfd, 0, nullptr, 0) : kill(zk_server.pid, 0);
}

// Why nothing may be sent, on standard error; false then.
static bool zk_refuse(const char *why)
{
	zk_dprintf(2, why, zk_server.pid);
	return false;
}

// Takes hold of the one process that pid names and of what this client can
// see of it; false, with the reason said, if nothing may be sent.
static bool zk_open(void)
{
	char path[32];

	zk_server.pidfd = pidfd_open(zk_server.pid, 0);
	if (zk_server.pidfd < 0 && errno == ESRCH)
		return zk_refuse("client: no process %d\n");
	if (zk_server.pidfd < 0 && errno == EINVAL)
		return zk_refuse("client: %d is a thread, not a process\n");
	zk_server.route = zk_server.pidfd >= 0 ? zk_by_pidfd : zk_by_kill;
	if (zk_probe() != 0)
		return zk_refuse(errno == EPERM ? "client: not allowed to signal process %d\n" : "client: no process %d\n");
	if (zk_server.pidfd >= 0)
		zk_server.seen = zk_pid_seen(zk_server.pidfd);
	else
		zk_server.seen = zk_proc_is_ours() ? zk_server.pid : 0;
	if (zk_server.seen < 0)
		return zk_refuse("client: no process %d\n");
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
		return zk_refuse("client: %d is a thread, not a process\n");
	return true;
}

// Waits for the process to be able to take both signals: a server started a
// moment ago installs its handler within microseconds, so one that would be
// hurt is watched for about a second before it is refused. threads gets its
// count of threads, 0 if unknown.
static bool zk_ready(long *threads)
{
	zk_masks m;

	*threads = 0;
	for (int looks = 0; zk_look_status(&m, threads); looks++) {
		if (*threads > 1 && !zk_all_threads_block(&m.blocked))
			m.blocked = 0;
		if (zk_takes_both(&m))
			return true;
		if (looks == 1000)
			return zk_refuse("client: process %d neither catches nor blocks SIGUSR1 and SIGUSR2\n");
		zk_nap(1000000);
	}
	if (zk_server.gone)
		return zk_refuse("client: no process %d\n");
	return true; // unreadable: nothing to go by, so sent unchecked
}

bool zk_take_hold(int pid)
{
	long threads;

	zk_server.pid = pid;
	zk_mark_signals();
	return zk_open() && zk_ready(&threads);
}

// A process with one thread is signalled on that thread, and its stat line,
// a third of the cost of its status to read, shows that thread's pending set.
static void zk_choose_route(long threads)
{
	char path[32];

	zk_server.timed = clock_getcpuclockid(zk_server.pid, &zk_server.cpu) == 0;
	if (zk_server.status < 0 || threads != 1)
		return;
	snprintf(path, sizeof path, "/proc/%d/stat", zk_server.seen);
	zk_server.stat = open(path, O_RDONLY | O_CLOEXEC);
	if (zk_server.stat < 0)
		return;
	bool flag = zk_server.pidfd >= 0 && pidfd_send_signal(zk_server.pidfd, 0, nullptr, zk_pidfd_signal_thread) == 0;
	zk_server.route = flag ? zk_by_pidfd_thread : zk_by_tgkill;
}

// After the wait for the lock: still the process the pidfd holds, still
// taking both signals. Only then is its stat line opened by number.
bool zk_hold_again(void)
{
	long threads;

	// The status was opened before the wait: it reads the process the pidfd holds, or fails.
	if (!zk_ready(&threads))
		return false;
	zk_choose_route(threads);
	if (zk_server.pidfd >= 0 && zk_server.seen != 0 && zk_pid_seen(zk_server.pidfd) != zk_server.seen)
		return zk_refuse("client: no process %d\n");
	return true;
}
