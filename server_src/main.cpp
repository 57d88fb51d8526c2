#include <csignal>
#include <cstdlib>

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

// The receiver's state, handler's alone.
struct zk_receiver {
	int *tab;        // slot 0: the start signal; then one bit a slot
	size_t len;      // slots in use; 0 between messages
	size_t capacity; // slots allocated
	bool dropped;    // the message outgrew memory: read to its end, not printed
};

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

// Nothing is printed of a dropped message, nor of one whose text cannot be allocated.
static void zk_print_message(const zk_receiver *r)
{
	char *str = r->dropped ? nullptr : zk_tab_int_to_str(r->tab + 1, r->len - 1);

	if (str != nullptr)
		zk_printf("%s\n", str);
	free(str);
}

void handler(int num)
{
	static zk_receiver r;

	if (!zk_make_room(&r))
		return;
	if (r.len == 0)
		r.tab[0] = num;
	else
		r.tab[r.len] = num == r.tab[0];
	r.len++;
	if (zk_is_finished(r.tab + 1, r.len - 1)) {
		zk_print_message(&r);
		r.len = 0;
		r.dropped = false;
	}
}

int main(void)
{
	struct sigaction sa = {};

	sa.sa_handler = handler;
	sa.sa_flags = SA_RESTART;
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
