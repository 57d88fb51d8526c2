#ifndef BENCH_HPP
#define BENCH_HPP

// What the benchmark's parts share. Only ratios measured in one run mean much
// here, and only under one placement, so every receiver runs on one CPU and
// every sender on another.
#include <random>
#include <string>
#include <vector>

#include <sys/types.h>

#include "child.hpp"

extern int receiver_cpu, sender_cpu;
void pin(pid_t pid, int cpu);
// The first two CPUs this process may use; one alone serves both.
void place();

// This server, or the counting receiver; pinned, their output widened.
bool start_receiver(Child &receiver, bool null);
// Another server, at that path, as start_server starts this one.
bool start_other_server(Child &server, const char *path);

struct Sent {
	double seconds;
	double cpu_seconds;
	bool exited_ok;
};

// The client (or another at that path), or with a pacing named the reference sender paced so.
Sent send_with(const char *pacing, pid_t pid, const std::string &text, const char *client = ZKX_CLIENT);
// Spawn to exit of a program, in seconds, as a shell would run it; false in ok if it failed.
double spawn_to_exit(const std::vector<std::string> &argv, bool &ok);

// On-CPU time in nanoseconds, from the scheduler's own accounting; and in ticks.
unsigned long long cpu_ns(pid_t pid);
unsigned long cpu_ticks(pid_t pid);
size_t signals_for(size_t bytes);
double median(std::vector<double> v);
// The lossless paced bound, in bytes per second of text: a sender that
// learns for free when each signal was taken, to a receiver that sleeps or polls.
double paced_bound(const std::string &text, bool polling = false);
// Words and punctuation, as a text a user would send.
std::string prose(std::mt19937 &rng, size_t len);

// feel.cpp: what a user feels, and this server beside another.
void short_texts(Child &server, const char *other);
void newline_to_exit(Child &server, const std::string &words);
void first_looks(Child &server, const std::string &words);
bool servers(const char *other, const char *other_client, const std::string &words);
double one_cpu_ms(Child &server, const std::string &text, const char *client = ZKX_CLIENT);

#endif
