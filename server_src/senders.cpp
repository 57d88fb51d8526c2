// Tells the signals of one text from those of others: by the mark each
// client puts on its text, by the sender's pid, and by whether a client holds
// the clients' lock.
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extra/kernel.hpp"
#include "extra/lock.hpp"
#include "server.hpp"

// The file clients flock while they send to this server, or -1.
static int zk_lock = -1;
// Whether every client locks that file: its pidfd on pidfs, or its status
// in the first PID namespace. Elsewhere clients may lock another /proc's.
static bool zk_lock_shared;
// In the first PID namespace every sender has a pid of its own here.
static bool zk_initial_ns;

// Found as clients find it, before the first signal can come; the file not
// chosen is closed.
void zk_find_lock(int pidfd, int status)
{
	struct stat ns;

	zk_lock = zk_lockfile(pidfd, status);
	close(zk_lock == pidfd ? status : pidfd);
	zk_initial_ns = stat("/proc/self/ns/pid", &ns) == 0 && ns.st_ino == zk_init_pid_ns;
	zk_lock_shared = zk_lock >= 0 && (zk_lock == pidfd || zk_initial_ns);
}

// 1 while a client holds the lock, 0 while nobody does, -1 if it cannot be told.
static int zk_lock_held(void)
{
	if (zk_lock < 0)
		return -1;
	if (flock(zk_lock, LOCK_EX | LOCK_NB) == 0) {
		flock(zk_lock, LOCK_UN);
		return 0;
	}
	return errno == EWOULDBLOCK ? 1 : -1;
}

static bool zk_same(zk_sender a, zk_sender b)
{
	return a.mark != 0 ? a.mark == b.mark : b.mark == 0 && a.pid == b.pid;
}

// What a signal from another sender than the open message's owner means.
enum zk_verdict { zk_record, zk_drop, zk_restart };

// Nobody holds the lock: a message made by hand, one process per signal.
// Somebody does: a client marks its signals, so another mark is the next
// client (the owner let go, or died mid-text) and no mark in a client's text
// is a stray. Where the clients' lock may not be the one seen here, marks
// decide so whether or not it is held. Between unmarked senders (an older
// client), the owner is gone, or the lock's holder is the next client; anyone
// else is a stray. Cheapest test first: /proc/locks costs milliseconds.
static zk_verdict zk_judge(zk_sender from)
{
	int held = zk_lock_held();

	if (held == 1 || !zk_lock_shared) {
		if (from.mark != 0)
			return zk_restart;
		if (zk_rx.owner.mark != 0)
			return zk_drop;
	}
	if (held != 1)
		return zk_record;
	// A sender outside this PID namespace shows as 0, and kill(0) means the group.
	if (zk_rx.owner.pid > 0 && kill(zk_rx.owner.pid, 0) != 0 && errno == ESRCH)
		return zk_restart;
	pid_t holder = zk_lockholder(zk_lock);
	if (holder < 0)
		return zk_record; // nothing to go by
	return holder == from.pid ? zk_restart : zk_drop;
}

// A signal that shows no sender where every sender has a pid has lost its
// siginfo: the kernel queues no more for the user (RLIMIT_SIGPENDING) and
// delivers it bare. It belongs to the message under way, and a message it
// opens belongs to the first sender that shows who it is.
static bool zk_anonymous(zk_sender s)
{
	return zk_initial_ns && s.pid == 0 && s.mark == 0;
}

// Takes one signal: decides whether it belongs to the open message, and if
// so hands it to handler.
void zk_take(int num, siginfo_t *info, void *)
{
	zk_sender from = {info->si_pid, info->si_code == SI_QUEUE ? info->si_value.sival_int : 0};

	if (zk_rx.len != 0 && zk_anonymous(zk_rx.owner))
		zk_rx.owner = from;
	bool other = zk_rx.len != 0 && !zk_anonymous(from) && !zk_same(from, zk_rx.owner);
	zk_verdict v = other ? zk_judge(from) : zk_record;

	if (v == zk_restart) {
		// Only its whole bytes are printed of a client's text cut short;
		// nothing of strays or of a message made by hand.
		if (zk_rx.unlocked)
			zk_rx.dropped = true;
		zk_rx.len -= (zk_rx.len - 1) % 8;
		zk_end_message(&zk_rx);
	}
	if (v != zk_drop) {
		if (zk_rx.len == 0) {
			zk_rx.owner = from;
			// A client's text is marked, or sent with the lock held.
			zk_rx.unlocked = from.mark == 0 && v != zk_restart && zk_lock_held() == 0;
		}
		handler(num);
	}
}
