#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "lock.hpp"

// The number at *s in base, and *s past it.
static unsigned long long zk_number(const char **s, int base)
{
	char *end;
	unsigned long long n = strtoull(*s, &end, base);

	*s = end;
	return n;
}

// "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> ..." for the
// holder; a waiter's line has "->" after the number.
static bool zk_holds(const char *line, const struct stat *st, pid_t *pid)
{
	static const char kind[] = " FLOCK  ADVISORY  WRITE ";
	const char *s = strchr(line, ':');

	if (s == nullptr || strncmp(s + 1, kind, sizeof kind - 1) != 0)
		return false;
	s += sizeof kind;
	pid_t holder = static_cast<pid_t>(zk_number(&s, 10));
	if (*s++ != ' ')
		return false;
	unsigned long long maj = zk_number(&s, 16);
	if (*s++ != ':')
		return false;
	unsigned long long min = zk_number(&s, 16);
	if (*s++ != ':')
		return false;
	if (maj != major(st->st_dev) || min != minor(st->st_dev) || zk_number(&s, 10) != st->st_ino || *s != ' ')
		return false;
	*pid = holder;
	return true;
}

// The process holding an exclusive flock on fd's file, as /proc/locks names
// it (0 if it lies outside this /proc's PID namespace); -1 if none is seen.
pid_t zk_lockholder(int fd)
{
	char buf[4096];
	struct stat st;
	size_t keep = 0;
	ssize_t n;
	pid_t pid = -1;

	if (fstat(fd, &st) != 0)
		return -1;
	int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
	if (locks < 0)
		return -1;
	while (pid < 0 && (n = read(locks, buf + keep, sizeof buf - 1 - keep)) > 0) {
		size_t len = keep + static_cast<size_t>(n);
		buf[len] = '\0';
		char *line = buf, *end;
		for (; pid < 0 && (end = strchr(line, '\n')) != nullptr; line = end + 1) {
			*end = '\0';
			zk_holds(line, &st, &pid);
		}
		// A line cut by the read is kept for the next; one longer than
		// the buffer cannot be a lock's.
		keep = static_cast<size_t>(buf + len - line);
		if (keep == sizeof buf - 1)
			keep = 0;
		memmove(buf, line, keep);
	}
	close(locks);
	return pid;
}
