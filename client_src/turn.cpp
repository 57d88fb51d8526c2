// The clients' lock: one sender at a time, and the line that says for whom a client waits.
#include <cerrno>
#include <cstring>

#include <sys/file.h>
#include <unistd.h>

#include "client.hpp"
#include "extra/lock.hpp"
#include "libzkx.hpp"

static bool zk_cannot_lock(void)
{
	return zk_fail("client: cannot take the lock on process %d: %s\n", zk_target.pid, strerror(errno));
}

static void zk_say_for_whom(int lock)
{
	pid_t holder = zk_lockholder(lock);

	if (holder > 0)
		zk_dprintline(2, "client: waiting for process %d, which holds the lock on process %d\n", holder,
			zk_target.pid);
	else
		zk_dprintline(2, "client: waiting for another process, which holds the lock on process %d\n",
			zk_target.pid);
}

// Two senders at once would interleave their bits, so each takes the lock
// first; where there is no file to lock, clients cannot take turns. One that
// has waited a second says for whom. waited tells whether it had to wait.
// False, with the reason said, if the lock cannot be had at all.
bool zk_take_turn(bool *waited)
{
	int lock = zk_lockfile(zk_target.pidfd, zk_target.status);

	*waited = false;
	if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) == 0)
		return true;
	if (errno != EWOULDBLOCK)
		return zk_cannot_lock();
	*waited = true;
	zk_alarm_in_a_second();
	int taken = flock(lock, LOCK_EX);
	alarm(0);
	if (taken == 0)
		return true;
	if (errno != EINTR)
		return zk_cannot_lock();
	zk_say_for_whom(lock);
	while ((taken = flock(lock, LOCK_EX)) != 0 && errno == EINTR)
		continue;
	return taken == 0 || zk_cannot_lock();
}
