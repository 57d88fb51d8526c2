#ifndef CHILD_HPP
#define CHILD_HPP

// Programs that tests, the benchmark and the stress run start, and their output.
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

struct Child {
	pid_t pid = -1;
	int out = -1; // the read end of its standard output
	int err = -1; // and of its standard error, where asked for
};

// A bound on a wait, stretched where the machine is slower than it looks:
// ZKX_TIME_SCALE=<n> (an emulated kernel, say) makes every bound n times
// longer. Every timeout below is stretched so.
int scaled(int ms);

// Runs argv[0] by path; prepare, if given, runs in the child just before exec.
// Where ZKX_FAULT_KERNEL is set, every program runs as on that older kernel.
// Where something is preloaded, the server and the client run linked
// dynamically, for a static program takes no preload.
Child start(const std::vector<std::string> &argv, const std::function<void()> &prepare = nullptr,
	bool errors = false);
// Reads up to and including the next newline; false on end of output or timeout.
bool read_line(const Child &c, std::string &line, int timeout_ms = 10000);
// The same from a descriptor, such as the child's err.
bool read_line(int fd, std::string &line, int timeout_ms = 10000);
// Reads exactly n bytes; false on end of output or timeout.
bool read_bytes(const Child &c, size_t n, std::string &bytes, int timeout_ms = 10000);
// Appends what the child writes until it closes its output or has been quiet for quiet_ms.
void drain(const Child &c, std::string &bytes, int quiet_ms = 0);
// The same for a descriptor.
void drain(int fd, std::string &bytes, int quiet_ms = 0);
// Its exit status, 128 + n if signal n ended it (as a shell says), or -1 if it
// did not end within timeout_ms; it is reaped either way.
int wait_exit(Child &c, int timeout_ms = 10000);
void kill_and_reap(Child &c);
// True while the child has not ended (it is not reaped).
bool running(const Child &c);

// In a child about to exec: adds lib to what is preloaded.
void preload(const char *lib);

// Lets the child's output hold a megabyte unread: a client waits until the
// server has printed its text, so a reader that reads only once the client
// has exited needs room for the longest text.
void widen_output(const Child &c);

// A started server whose "PID: " line has been read.
bool start_server(Child &server);

// Seconds on a monotonic clock.
double now();

#endif
