// What /proc and the pidfd show of the target: its signal sets, its state,
// whether it is exiting. All reading of /proc text is here.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "client.hpp"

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

bool zk_exited(void)
{
	struct pollfd p = {zk_server.pidfd, POLLIN, 0};

	return zk_server.pidfd >= 0 && poll(&p, 1, 0) > 0;
}

// Sleeps ns, or less if the target exits meanwhile.
void zk_nap(long ns)
{
	struct timespec t = {ns / 1000000000L, ns % 1000000000L};
	struct pollfd p = {zk_server.pidfd, POLLIN, 0};

	if (zk_server.pidfd < 0)
		nanosleep(&t, nullptr);
	else if (ppoll(&p, 1, &t, nullptr) > 0)
		zk_server.gone = true;
}

// One read of the target's status; false when it tells nothing, and then
// gone says whether it has exited. threads, if given, gets its count.
bool zk_look_status(zk_masks *m, long *threads)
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
			m->state = state != nullptr ? *state : '\0';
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

// The main thread's state from the first page of the status, where a look
// past it does not see it; 0 if unknown.
char zk_status_state(void)
{
	char buf[4096];
	ssize_t n = zk_server.status < 0 ? -1 : pread(zk_server.status, buf, sizeof buf - 1, 0);

	buf[n > 0 ? n : 0] = '\0';
	const char *state = zk_field(buf, "\nState:\t");
	return state == nullptr ? '\0' : *state;
}

// The target's one thread, from its stat line: its state, and the signals
// sent to that thread (not the process-wide set), blocked, ignored, caught.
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
	m->state = *s;
	unsigned long long flags = 0, *sets[] = {&m->pending, &m->blocked, &m->ignored, &m->caught};
	for (int field = 3; field < 35 && s != nullptr; field++) {
		if (field == 9)
			flags = strtoull(s, nullptr, 10);
		if (field >= 31)
			*sets[field - 31] = strtoull(s, nullptr, 10);
		if ((s = strchr(s, ' ')) != nullptr)
			s++;
	}
	if (s == nullptr)
		return false;
	if (m->state == 'Z' || m->state == 'X' || (flags & zk_exiting) != 0 || zk_dying(m->pending)) {
		zk_server.gone = true;
		return false;
	}
	return true;
}

bool zk_look(zk_masks *m)
{
	return zk_server.stat >= 0 ? zk_look_stat(m) : zk_look_status(m, nullptr);
}

// Caught or blocked, a signal waits for its receiver; otherwise its default
// action ends the process: a mistyped pid, or a server not yet ready. One that
// is blocked and ignored would never be taken.
bool zk_takes_both(const zk_masks *m)
{
	return ((m->caught | (m->blocked & ~m->ignored)) & zk_both) == zk_both;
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
bool zk_all_threads_block(unsigned long long *blocked)
{
	char path[32], buf[4096];
	long n;

	snprintf(path, sizeof path, "/proc/%d/task", zk_server.seen);
	int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return false;
	*blocked = ~0ULL;
	bool ok = true;
	while (ok && (n = getdents64(dir, buf, sizeof buf)) > 0)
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

// The decimal after key in the first page of fd's text, or none.
long zk_number(int fd, const char *key, long none)
{
	char buf[4096];
	ssize_t n = pread(fd, buf, sizeof buf - 1, 0);

	buf[n > 0 ? n : 0] = '\0';
	const char *value = zk_field(buf, key);
	return value == nullptr ? none : strtol(value, nullptr, 10);
}

// The Pid line of a pidfd's fdinfo: its pid as this /proc knows it, 0 if it
// lies outside, -1 once it has exited.
pid_t zk_pid_seen(int pidfd)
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
bool zk_proc_is_ours(void)
{
	char self[16];
	ssize_t n = readlink("/proc/self", self, sizeof self - 1);

	if (n <= 0)
		return false;
	self[n] = '\0';
	return strtol(self, nullptr, 10) == getpid();
}
