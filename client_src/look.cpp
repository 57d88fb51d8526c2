// What /proc shows of the target: its signal sets, its state, whether it has
// exited. All reading of /proc text is here.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "client.hpp"

// Where a look at the status starts reading it: many groups make one line
// long (the kernel allows 65,536), and push the signal lines past a page.
static off_t zk_window;

// The number after key (as "\nSigBlk:\t") in text, in base; null if the key
// is not there, else where the number ends. The one reader of /proc's numbers.
const char *zk_proc_number(const char *text, const char *key, int base, unsigned long long *value)
{
	const char *at = strstr(text, key);
	char *end;

	if (at == nullptr)
		return nullptr;
	*value = strtoull(at + strlen(key), &end, base);
	return end;
}

// The five signal lines, in the kernel's order; false unless all are whole.
// A fatal signal marks every thread with SIGKILL at once: from then on, what
// is sent is dropped.
static bool zk_parse_sets(const char *text, zk_look *l)
{
	static const char *const keys[] = {"\nSigPnd:\t", "\nShdPnd:\t", "\nSigBlk:\t", "\nSigIgn:\t", "\nSigCgt:\t"};
	unsigned long long thread, *values[] = {&thread, &l->pending, &l->blocked, &l->ignored, &l->caught};

	for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++)
		if ((text = zk_proc_number(text, keys[i], 16, values[i])) == nullptr || *text != '\n')
			return false;
	if (((thread | l->pending) & 1ULL << (SIGKILL - 1)) != 0)
		l->sight = zk_saw_exit;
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

// Nothing of what is pending is known of a look that failed.
static zk_look zk_failed(int error)
{
	zk_look l = {};

	l.sight = error == ESRCH ? zk_saw_exit : zk_saw_nothing;
	l.error = error != 0 ? error : EIO;
	l.pending = zk_unknown;
	return l;
}

// The first page holds State, Tgid and Threads. A zombie's status still
// reads; a leader that has exited while other threads live shows as one,
// and is not gone. Past the first page only the pidfd tells.
static void zk_parse_first_page(const char *text, zk_look *l)
{
	const char *state = strstr(text, "\nState:\t");
	unsigned long long n;

	l->state = state != nullptr ? state[8] : '\0';
	l->threads = zk_proc_number(text, "\nThreads:\t", 10, &n) != nullptr ? static_cast<long>(n) : 0;
	l->tgid = zk_proc_number(text, "\nTgid:\t", 10, &n) != nullptr ? static_cast<pid_t>(n) : 0;
	if ((l->state == 'Z' || l->state == 'X') && l->threads <= 1)
		l->sight = zk_saw_exit;
}

// One read of the status file: what the whole process has pending, and what
// its main thread blocks.
zk_look zk_look_status(void)
{
	char buf[4096];

	for (int tries = 0; tries < 2; tries++) {
		zk_look l = {};
		ssize_t n = pread(zk_target.status, buf, sizeof buf - 1, zk_window);
		if (n < 0)
			return zk_failed(errno);
		buf[n] = '\0';
		if (zk_window == 0)
			zk_parse_first_page(buf, &l);
		else if (zk_has_exited())
			l.sight = zk_saw_exit;
		if (zk_parse_sets(buf, &l))
			return l;
		if (l.sight == zk_saw_exit) {
			l.pending = zk_unknown;
			return l;
		}
		// The lines before them changed length: find them again.
		off_t at = zk_offset(zk_target.status, "\nSigPnd:\t");
		if (at < 0)
			return zk_failed(errno);
		zk_window = at + 512 < 4096 ? 0 : at - 1024;
	}
	return zk_failed(0);
}

// The main thread's state from the first page of the status, where a look
// past it does not see it; 0 if unknown.
char zk_status_state(void)
{
	char buf[4096];
	ssize_t n = pread(zk_target.status, buf, sizeof buf - 1, 0);
	zk_look l = {};

	buf[n > 0 ? n : 0] = '\0';
	zk_parse_first_page(buf, &l);
	return l.state;
}

// The target's one thread, from its stat line: its state, and the signals
// sent to that thread (not the process-wide set), blocked, ignored, caught.
static zk_look zk_look_stat(void)
{
	static const unsigned long long zk_exiting = 0x4; // PF_EXITING, in the flags field
	char buf[4096];
	ssize_t n = pread(zk_target.stat, buf, sizeof buf - 1, 0);
	zk_look l = {};

	if (n <= 0)
		return zk_failed(n < 0 ? errno : ESRCH);
	buf[n] = '\0';
	// The command name may hold spaces and parentheses: fields count from the last.
	const char *s = strrchr(buf, ')');
	if (s == nullptr || s[1] != ' ')
		return zk_failed(0);
	s += 2;
	l.state = *s;
	unsigned long long flags = 0, *sets[] = {&l.pending, &l.blocked, &l.ignored, &l.caught};
	for (int field = 3; field < 35 && s != nullptr; field++) {
		if (field == 9)
			flags = strtoull(s, nullptr, 10);
		if (field >= 31)
			*sets[field - 31] = strtoull(s, nullptr, 10);
		if ((s = strchr(s, ' ')) != nullptr)
			s++;
	}
	if (s == nullptr)
		return zk_failed(0);
	bool dying = (l.pending & 1ULL << (SIGKILL - 1)) != 0;
	if (l.state == 'Z' || l.state == 'X' || (flags & zk_exiting) != 0 || dying)
		l.sight = zk_saw_exit;
	return l;
}

zk_look zk_look_at(void)
{
	return zk_target.stat >= 0 ? zk_look_stat() : zk_look_status();
}

// A hex line of a thread's status, or false.
static bool zk_thread_mask(const char *tid, const char *key, unsigned long long *mask)
{
	char path[64], buf[64];

	snprintf(path, sizeof path, "/proc/%d/task/%s/status", zk_target.seen, tid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	off_t at = zk_offset(fd, key);
	ssize_t n = at < 0 ? -1 : pread(fd, buf, sizeof buf - 1, at + static_cast<off_t>(strlen(key)));
	int error = errno;
	close(fd);
	errno = error;
	if (n <= 0)
		return false;
	buf[n] = '\0';
	*mask = strtoull(buf, nullptr, 16);
	return true;
}

// What every thread blocks: a process-directed signal goes to any thread
// that does not block it. Read without allocating, as the rest of the
// client; false, with errno, if some thread could not be read.
bool zk_all_threads_block(unsigned long long *blocked)
{
	char path[32], buf[4096];
	ssize_t n;

	snprintf(path, sizeof path, "/proc/%d/task", zk_target.seen);
	int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0)
		return false;
	*blocked = ~0ULL;
	bool ok = true;
	while (ok && (n = getdents64(dir, buf, sizeof buf)) > 0)
		for (ssize_t at = 0; ok && at < n;) {
			unsigned short reclen;
			memcpy(&reclen, buf + at + 16, sizeof reclen);
			const char *name = buf + at + 19; // after d_ino, d_off, d_reclen, d_type
			unsigned long long mask;
			if (name[0] != '.' && zk_thread_mask(name, "\nSigBlk:\t", &mask))
				*blocked &= mask;
			else if (name[0] != '.')
				ok = errno == ENOENT; // a thread that has gone since the listing takes nothing
			at += reclen;
		}
	int error = errno;
	close(dir);
	errno = error;
	return ok && n == 0;
}
