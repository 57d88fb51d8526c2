#ifndef CLIENT_HPP
#define CLIENT_HPP

// What the client's files share: the target, the signal bits, and each file's steps.
#include <csignal>
#include <ctime>

#include <sys/types.h>

inline constexpr unsigned long long zk_usr1 = 1ULL << (SIGUSR1 - 1);
inline constexpr unsigned long long zk_usr2 = 1ULL << (SIGUSR2 - 1);
inline constexpr unsigned long long zk_both = zk_usr1 | zk_usr2;

// How a signal reaches the server: the whole process, or its one thread.
enum zk_route { zk_by_kill, zk_by_tgkill, zk_by_pidfd, zk_by_pidfd_thread };

// The one process the client sends to, and what it can see of it.
struct zk_target {
	int pid;        // as given, in the client's PID namespace
	int pidfd;      // names that one process; -1 where pidfds do not exist
	zk_route route;
	pid_t seen;     // its pid in the /proc this client sees; 0 if none
	int status;     // /proc/<seen>/status, or -1
	int stat;       // /proc/<seen>/stat, looked at when signals go to its thread; or -1
	off_t window;   // where a look at the status starts reading it
	bool timed;     // cpu can be read
	clockid_t cpu;  // its CPU-time clock
	bool gone;      // it has exited: nothing more may be sent
	int error;      // why a signal could not be sent, or 0
};

extern zk_target zk_server;

// What a look at the target shows.
struct zk_masks {
	unsigned long long thread, pending, blocked, ignored, caught;
	char state; // as /proc says it ('S' asleep, 'R' running, ...), or 0 if unknown
};

// target.cpp: takes hold of the process and refuses, with a reason, one
// that must not be sent to.
bool zk_take_hold(int pid);
bool zk_hold_again(void);
int zk_signal(int pid, int sig);

// look.cpp: what /proc and the pidfd show of the target.
bool zk_look(zk_masks *m);
bool zk_look_status(zk_masks *m, long *threads);
char zk_status_state(void);
bool zk_all_threads_block(unsigned long long *blocked);
bool zk_takes_both(const zk_masks *m);
bool zk_exited(void);
void zk_nap(long ns);
pid_t zk_pid_seen(int pidfd);
long zk_number(int fd, const char *key, long none);
bool zk_proc_is_ours(void);

// pace.cpp: sends each signal once it can neither merge nor overtake.
void zk_pace_begin(void);
// False once the target has gone or a signal could not be sent.
bool zk_sending(void);
bool zk_send(int pid, int sig);
bool zk_wait_taken(void);
bool zk_wait_handled(void);

// turn.cpp: the clients' lock.
bool zk_take_turn(void);

// interrupt.cpp: interrupts end the text cleanly, then the client.
void zk_catch_interrupts(void);
int zk_interrupted(void);
void zk_after_a_second(void);
void zk_end_by(int sig);

void zk_char2signal(int pid, char c);

#endif
