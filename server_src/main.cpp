// server: prints "PID: <pid>", then every message that reaches it by SIGUSR1
// and SIGUSR2, each on a line of its own. Here: recording and printing, and
// the loop that takes the signals.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "extra/kernel.hpp"
#include "libzkx.hpp"
#include "server.hpp"

// Slots of a fresh array: a short text fits without growing.
static const size_t zk_first_slots = 256;

int zk_is_finished(int *tab, size_t len)
{
	unsigned long sum = 0;

	if (len < 8 || len % 8 != 0)
		return 0;
	for (size_t i = len - 8; i < len; i++)
		sum += static_cast<unsigned long>(tab[i]);
	return sum == 0;
}

char *zk_tab_int_to_str(int *tab, size_t len)
{
	unsigned char *str = static_cast<unsigned char *>(zk_calloc(len / 8 + 1, 1));

	if (str == nullptr)
		return nullptr;
	for (size_t i = 0; i < len; i++)
		str[i / 8] = static_cast<unsigned char>(str[i / 8] * 2 + tab[i]);
	return reinterpret_cast<char *>(str);
}

zk_receiver zk_rx;

// Said once for each message that memory cannot hold.
static void zk_say_no_room(void)
{
	zk_dprintline(2, "server: cannot hold a message: out of memory\n");
}

// Room for one more slot; false when there is nowhere to record the signal.
// Doubling keeps a signal's cost amortised O(1), and a new message starts on
// a fresh small array, so an idle server keeps no more than its last message.
static bool zk_make_room(zk_receiver *r)
{
	if (r->len != 0 && r->len < r->capacity)
		return true;
	size_t slots = r->len == 0 ? zk_first_slots : r->capacity * 2;
	int *grown = r->dropped ? nullptr : static_cast<int *>(zk_realloc(r->tab, r->len, slots, sizeof(int)));
	if (grown != nullptr) {
		r->tab = grown;
		r->capacity = slots;
		return true;
	}
	if (r->tab == nullptr)
		return false;
	if (r->len == 0)
		return true; // the new message reuses the last one's array
	// A message that cannot be held whole is read to its end and not printed.
	// Keeping slot 0 and the bits of the unfinished byte keeps the end test exact.
	if (!r->dropped)
		zk_say_no_room();
	size_t partial = (r->len - 1) % 8;
	for (size_t i = 0; i < partial; i++)
		r->tab[1 + i] = r->tab[r->len - partial + i];
	r->len = 1 + partial;
	r->dropped = true;
	return true;
}

// The formatter reports no write errors, but its writes leave errno set:
// cleared before printing, it tells afterwards whether what was printed got
// out. A reader that has gone ends the server by SIGPIPE; as a namespace's
// init, where the kernel ignores that, it ends itself as if by it.
static void zk_say_if_lost(const char *what)
{
	if (errno == 0)
		return;
	if (errno == EPIPE && getpid() == 1)
		_exit(128 + SIGPIPE);
	zk_dprintline(2, "server: cannot print %s: %s\n", what, strerrordesc_np(errno));
}

// Prints the message's bits, if it has any, and starts afresh. Nothing is
// printed of a dropped message, nor of one whose text cannot be allocated.
void zk_end_message(zk_receiver *r)
{
	bool printable = !r->dropped && r->len >= 2;
	char *str = printable ? zk_tab_int_to_str(r->tab + 1, r->len - 1) : nullptr;

	if (str != nullptr) {
		errno = 0;
		zk_printf("%s\n", str);
		zk_say_if_lost("a message");
	} else if (printable)
		zk_say_no_room();
	free(str);
	r->len = 0;
	r->dropped = false;
}

// The receiver's bit recorder, one call a signal. zk_take decides first
// whether the signal belongs to the message (and is what is installed for
// both signals); handler records it as the protocol says, and keeps its name.
void handler(int num)
{
	zk_receiver &r = zk_rx;

	if (!zk_make_room(&r))
		return;
	if (r.len == 0)
		r.tab[0] = num;
	else
		r.tab[r.len] = num == r.tab[0];
	r.len++;
	if (zk_is_finished(r.tab + 1, r.len - 1))
		zk_end_message(&r);
}
// The server's handles are kept off descriptors 0 to 2: with its output
// closed, a write to 1 must fail rather than reach one of them.
static int zk_above_stdio(int fd)
{
	if (fd < 0 || fd > 2)
		return fd;
	int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
	close(fd);
	return moved;
}

static void zk_exit_by(int sig)
{
	_exit(128 + sig);
}

// The kernel ignores the default action of a signal sent to a PID
// namespace's init: as a container's first process it must end on its own.
static void zk_stop_as_init(void)
{
	static const int sigs[] = {SIGTERM, SIGINT, SIGHUP};
	struct sigaction sa = {};

	sa.sa_handler = zk_exit_by;
	sigemptyset(&sa.sa_mask);
	for (int sig : sigs)
		sigaction(sig, &sa, nullptr);
}

// After a signal, a client's next comes within microseconds: the server
// looks for it a while before it sleeps, which spares each signal a
// wake-up. That holds while the client has a CPU of its own; one that shares
// the server's cannot send while the server looks. So the while doubles when
// a look finds the next signal and halves when it does not, within bounds;
// at the lower bound, every 128th look is a long one, to see whether the
// sender has a CPU of its own again.
static const long long zk_poll_max_ns = 50000, zk_poll_min_ns = 1000;
static long long zk_poll_ns = zk_poll_max_ns;
static unsigned zk_polls_at_min;

static long long zk_ns_since(const struct timespec *t)
{
	struct timespec now;

	clock_gettime(CLOCK_MONOTONIC, &now);
	return (static_cast<long long>(now.tv_sec) - t->tv_sec) * 1000000000 + (now.tv_nsec - t->tv_nsec);
}

// The next signal of both, looked for without sleeping for a while; 0 if none came.
static int zk_poll(const sigset_t *both, siginfo_t *info)
{
	static const struct timespec zero = {0, 0};
	struct timespec from;
	int sig;
	long long window = zk_poll_ns == zk_poll_min_ns && ++zk_polls_at_min % 128 == 0 ? zk_poll_max_ns : zk_poll_ns;

	clock_gettime(CLOCK_MONOTONIC, &from);
	while ((sig = sigtimedwait(both, info, &zero)) <= 0 && zk_ns_since(&from) < window)
		continue;
	long long next = sig > 0 ? window * 2 : zk_poll_ns / 2;
	zk_poll_ns = next > zk_poll_max_ns ? zk_poll_max_ns : next < zk_poll_min_ns ? zk_poll_min_ns : next;
	return sig > 0 ? sig : 0;
}

int main(void)
{
	struct sigaction sa = {};
	sigset_t both;
	siginfo_t info;
	int pidfd = zk_above_stdio(pidfd_open(getpid(), 0));
	int status = zk_above_stdio(open("/proc/self/status", O_RDONLY | O_CLOEXEC));

	zk_find_lock(pidfd, status);
	// Blocked for good, and taken one at a time in the loop below: no message
	// lands inside the PID line, and a signal that comes while the server
	// runs costs no wake-up. The handler is installed all the same, so that
	// the process is seen to catch them; while the server waits for one, /proc
	// shows them unblocked.
	sigemptyset(&both);
	sigaddset(&both, SIGUSR1);
	sigaddset(&both, SIGUSR2);
	sigprocmask(SIG_BLOCK, &both, nullptr);
	sa.sa_sigaction = zk_take;
	sa.sa_flags = SA_RESTART | SA_SIGINFO;
	sa.sa_mask = both;
	sigaction(SIGUSR1, &sa, nullptr);
	sigaction(SIGUSR2, &sa, nullptr);
	if (getpid() == 1)
		zk_stop_as_init();
	errno = 0;
	zk_printf("PID: %d\n", getpid());
	zk_say_if_lost("its PID");
	for (;;) {
		int sig = sigwaitinfo(&both, &info);
		while (sig > 0) {
			zk_take(sig, &info, nullptr);
			sig = zk_poll(&both, &info);
		}
	}
}
