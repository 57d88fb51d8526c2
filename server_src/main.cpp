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

// A message that cannot be held whole is read to its end and not printed.
// Keeping slot 0 and the bits of the unfinished byte keeps the end test exact.
static void zk_drop_message(int *tab, size_t *len)
{
	size_t partial = (*len - 1) % 8;

	for (size_t i = 0; i < partial; i++)
		tab[1 + i] = tab[*len - partial + i];
	*len = 1 + partial;
}

void handler(int num)
{
	static int *tab;
	static size_t len;
	static size_t capacity;
	static bool dropped;

	// Doubling keeps a signal's cost amortised O(1); a new message starts on a
	// fresh small array, so an idle server keeps no more than its last message.
	if (len == 0 || (len == capacity && !dropped)) {
		size_t slots = len == 0 ? zk_first_slots : capacity * 2;
		int *grown = static_cast<int *>(zk_realloc(tab, len, slots, sizeof(int)));
		if (grown != nullptr) {
			tab = grown;
			capacity = slots;
		} else if (tab == nullptr) {
			return; // nowhere to record even a start signal
		} else if (len != 0) {
			dropped = true;
		} // else the new message reuses the last one's array
	}
	if (len == capacity)
		zk_drop_message(tab, &len);
	if (len == 0)
		tab[0] = num;
	else
		tab[len] = num == tab[0];
	len++;
	if (zk_is_finished(tab + 1, len - 1)) {
		char *str = dropped ? nullptr : zk_tab_int_to_str(tab + 1, len - 1);
		if (str != nullptr)
			zk_printf("%s\n", str);
		free(str);
		dropped = false;
		len = 0;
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
