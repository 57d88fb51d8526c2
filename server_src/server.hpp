#ifndef SERVER_HPP
#define SERVER_HPP

// What the server's two files share: the receiver's state and steps.
// main.cpp records and prints; senders.cpp tells the signals of one text
// from those of others.
#include <csignal>
#include <cstddef>

#include <sys/types.h>

// Who sent a signal: its pid (0 from outside this PID namespace) and the mark
// a client puts on every signal of one text (0 for a signal without one).
struct zk_sender {
	pid_t pid;
	int mark;
};

// The receiver's state: handler's, and zk_take's, the step before it that
// sorts the signals of one text from those of others.
struct zk_receiver {
	int *tab;         // slot 0: the start signal; then one bit a slot
	size_t len;       // slots in use; 0 between messages
	size_t capacity;  // slots allocated
	bool dropped;     // not to be printed: it outgrew memory, or is not a client's
	bool unlocked;    // begun while no client held the lock: printed only if it ends itself
	zk_sender owner;  // the sender of its first signal
};

extern zk_receiver zk_rx;

// main.cpp: the receiver's steps.
void handler(int num);
int zk_is_finished(int *tab, size_t len);
char *zk_tab_int_to_str(int *tab, size_t len);
void zk_end_message(zk_receiver *r);

// senders.cpp: the clients' lock as the server sees it, and one signal taken.
void zk_find_lock(int pidfd, int status);
void zk_take(int num, siginfo_t *info, void *);

#endif
