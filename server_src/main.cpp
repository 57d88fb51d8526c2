#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "libzkx.hpp"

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

// glibc 2.36 declares it without C linkage for C++.
extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept;

// The receiver's state: handler's, and the step before it that ends a message
// whose sender is gone.
struct zk_receiver {
	int *tab;        // slot 0: the start signal; then one bit a slot
	size_t len;      // slots in use; 0 between messages
	size_t capacity; // slots allocated
	bool dropped;    // the message outgrew memory: read to its end, not printed
	pid_t owner;     // the sender of its first signal
};

static zk_receiver zk_rx;
// The file clients flock while they send to this server, or -1.
static int zk_lock = -1;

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
	size_t partial = (r->len - 1) % 8;
	for (size_t i = 0; i < partial; i++)
		r->tab[1 + i] = r->tab[r->len - partial + i];
	r->len = 1 + partial;
	r->dropped = true;
	return true;
}

// Prints the message's bits, if it has any, and starts afresh. Nothing is
// printed of a dropped message, nor of one whose text cannot be allocated.
static void zk_close(zk_receiver *r)
{
	char *str = r->dropped || r->len < 2 ? nullptr : zk_tab_int_to_str(r->tab + 1, r->len - 1);

	if (str != nullptr)
		zk_printf("%s\n", str);
	free(str);
	r->len = 0;
	r->dropped = false;
}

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
		zk_close(&r);
}

// What a signal from another process than the open message's owner means.
enum zk_verdict { zk_record, zk_drop, zk_restart };

// The next client holds the lock: the owner died mid-text, or was a stray.
// The owner holds it: the sender is a stray. Nobody holds it: a message made
// by hand, one process per signal. Cheapest test first: /proc/locks costs
// milliseconds.
static zk_verdict zk_judge(pid_t from)
{
	if (zk_lock < 0)
		return zk_record;
	if (flock(zk_lock, LOCK_EX | LOCK_NB) == 0) {
		flock(zk_lock, LOCK_UN);
		return zk_record;
	}
	if (errno != EWOULDBLOCK)
		return zk_record;
	// A sender outside this PID namespace shows as 0, and kill(0) means the group.
	if (zk_rx.owner > 0 && kill(zk_rx.owner, 0) != 0 && errno == ESRCH)
		return zk_restart;
	pid_t holder = zk_lockholder(zk_lock);
	if (holder < 0)
		return zk_record; // nothing to go by
	return holder == from ? zk_restart : zk_drop;
}

// Decides whether the signal belongs to the open message before handler records it.
static void zk_sort(int num, siginfo_t *info, void *)
{
	int saved = errno;
	pid_t from = info->si_pid;
	zk_verdict v = zk_rx.len != 0 && from != zk_rx.owner ? zk_judge(from) : zk_record;

	if (v == zk_restart) {
		// Only its whole bytes are printed of the text cut short.
		zk_rx.len -= (zk_rx.len - 1) % 8;
		zk_close(&zk_rx);
	}
	if (v != zk_drop) {
		if (zk_rx.len == 0)
			zk_rx.owner = from;
		handler(num);
	}
	errno = saved;
}

int main(void)
{
	struct sigaction sa = {};
	int pidfd = pidfd_open(getpid(), 0), status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);

	// Found as clients find it, before the first signal can come.
	zk_lock = zk_lockfile(pidfd, status);
	close(zk_lock == pidfd ? status : pidfd);
	sa.sa_sigaction = zk_sort;
	sa.sa_flags = SA_RESTART | SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	sigaddset(&sa.sa_mask, SIGUSR1);
	sigaddset(&sa.sa_mask, SIGUSR2);
	sigaction(SIGUSR1, &sa, nullptr);
	sigaction(SIGUSR2, &sa, nullptr);
	// A blocked mask survives exec: a parent that blocked them would leave every client waiting.
	sigprocmask(SIG_UNBLOCK, &sa.sa_mask, nullptr);
	zk_printf("PID: %d\n", getpid());
	for (;;)
		pause();
}
