#ifndef CLIENT_HPP
#define CLIENT_HPP

// What the client's files share: the process it sends to, what a look at it
// shows, and each file's steps.
#include <csignal>
#include <ctime>

#include <sys/types.h>

inline constexpr unsigned long long zk_usr1 = 1ULL << (SIGUSR1 - 1);
inline constexpr unsigned long long zk_usr2 = 1ULL << (SIGUSR2 - 1);
inline constexpr unsigned long long zk_both = zk_usr1 | zk_usr2;
inline constexpr unsigned long long zk_unknown = ~0ULL;

// How a signal reaches the server: the whole process, or its one thread.
enum zk_route { zk_by_kill, zk_by_tgkill, zk_by_pidfd, zk_by_pidfd_thread };

// The client's view of the one process it sends to. target.cpp fills it in
// and alone changes it.
struct zk_peer {
	int pid;        // as given, in the client's PID namespace
	int pidfd;      // names that one process; -1 where pidfds do not exist
	zk_route route;
	pid_t seen;     // its pid in the /proc this client sees; 0 if none
	int status;     // /proc/<seen>/status, or -1
	int stat;       // /proc/<seen>/stat, looked at when signals go to its thread; or -1
};

extern zk_peer zk_target;

// What one look at the target saw.
enum zk_sight {
	zk_saw,          // its signal sets, and its state where the look shows it
	zk_saw_exit,     // it has exited, or is exiting: nothing more reaches it
	zk_saw_nothing,  // the look failed, for the reason in error
};

struct zk_look {
	zk_sight sight;
	int error;
	// Where the client's signals wait: its thread's own set on the stat
	// line, the process-wide set in the status file. A process that has
	// exited still shows what it never took, for a while; zk_unknown where
	// a look does not show it.
	unsigned long long pending;
	unsigned long long blocked, ignored, caught;
	char state;   // as /proc says it ('S' asleep, 'R' running, ...), or 0 where not shown
	long threads; // in the status file's first page; 0 where not shown
	pid_t tgid;   // the same
};

// main.cpp: says why on standard error, in one line; false.
bool zk_fail(const char *format, ...);

// target.cpp: takes hold of the process, refuses one that must not be sent
// to, chooses the route and sends.
bool zk_take_hold(int pid);
bool zk_hold_again(bool waited);
int zk_signal(int pid, int sig);
bool zk_cpu_time(struct timespec *t);

// look.cpp: what /proc shows of the target.
const char *zk_proc_number(const char *text, const char *key, int base, unsigned long long *value);
zk_look zk_look_status(void);
zk_look zk_look_at(void);
char zk_status_state(void);
bool zk_all_threads_block(unsigned long long *blocked);

// pidfd.cpp: what the pidfd tells of the target, and naps it ends.
bool zk_has_exited(void);
bool zk_nap(long long ns);
bool zk_pid_seen(int pidfd, pid_t *seen);
bool zk_proc_is_ours(bool *ours);

// wait.cpp: the one way the client waits.
struct zk_wait {
	const char *word;      // what it waits for ("to take the text"), or null to say nothing
	int looks;             // looks that did not find it
	long long nap_ns;      // the next nap
	struct timespec since; // when the wait began
	bool said;
};
zk_wait zk_wait_begin(const char *word);
bool zk_wait_more(zk_wait *w, char state);
void zk_wait_say(zk_wait *w, char state);
void zk_wait_brisk(zk_wait *w);
long long zk_ns_since(const struct timespec *t);

// pace.cpp: sends each signal once it can neither merge nor overtake.
void zk_pace_begin(void);
bool zk_may_send(void);
bool zk_send(int pid, int sig);
bool zk_wait_taken(void);
bool zk_wait_handled(void);
int zk_send_error(void);

// turn.cpp: the clients' lock.
bool zk_take_turn(bool *waited);

// interrupt.cpp: interrupts end the text cleanly, then the client.
void zk_catch_interrupts(void);
int zk_interrupted(void);
void zk_alarm_in_a_second(void);
void zk_end_by(int sig);

void zk_char2signal(int pid, char c);

#endif
