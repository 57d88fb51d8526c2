#ifndef PROC_HPP
#define PROC_HPP

#include <random>
#include <string>
#include <vector>

#include <sys/types.h>

// A program started by a test, with its standard output on a pipe.
struct Child {
	pid_t pid = -1;
	int out = -1;
};

Child start(const std::vector<std::string> &argv);
// Reads up to and including the next newline; false on end of output or timeout.
bool read_line(const Child &c, std::string &line, int timeout_ms = 10000);
// Reads exactly n bytes; false on end of output or timeout.
bool read_bytes(const Child &c, size_t n, std::string &bytes, int timeout_ms = 10000);
// Appends what the child has written so far, without waiting.
void drain(const Child &c, std::string &bytes);
// Everything the child writes until it exits.
std::string read_all(const Child &c);
// Waits for the child to exit; its exit status, or -1.
int wait_exit(Child &c);
void stop(Child &c);

// The process-wide pending signals of pid, from /proc/<pid>/status; false if unreadable.
bool shared_pending(pid_t pid, unsigned long long &mask);
// Sends sig and waits (bounded) until pid has taken it, so nothing merges.
bool send_taken(pid_t pid, int sig);
// A number field of /proc/<pid>/status in KiB (key such as "VmRSS:"), or -1.
long status_kib(pid_t pid, const char *key);
// Seconds on a monotonic clock.
double now();

// A text as its signal sequence: the start signal means 1, the other one 0.
std::vector<int> encode(const std::string &text, int start);

// Random bytes 1..255, without newlines if asked.
std::string random_text(std::mt19937 &rng, size_t len, bool newlines = true);

// A started server whose "PID: " line has been read.
bool start_server(Child &server);

#endif
