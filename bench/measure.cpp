// What the benchmark's parts share: where the processes run, how a text is
// sent and timed, and what a server's CPU shows.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench.hpp"
#include "wire.hpp"

int receiver_cpu, sender_cpu;

void pin(pid_t pid, int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(static_cast<size_t>(cpu), &set);
	sched_setaffinity(pid, sizeof set, &set);
}

// The first two CPUs this process may use; one alone serves both.
void place()
{
	cpu_set_t allowed;
	sched_getaffinity(0, sizeof allowed, &allowed);
	int found = 0;
	for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; cpu++)
		if (CPU_ISSET(static_cast<size_t>(cpu), &allowed))
			(found++ == 0 ? receiver_cpu : sender_cpu) = cpu;
	if (found == 1)
		sender_cpu = receiver_cpu;
	pin(0, sender_cpu);
}

// Another server, at that path, as start_server starts this one.
bool start_other_server(Child &server, const char *path)
{
	server = start({path});
	std::string line;
	bool ok = server.pid > 0 && read_line(server, line) && line == "PID: " + std::to_string(server.pid) + "\n";
	pin(server.pid, receiver_cpu);
	widen_output(server);
	return ok;
}

bool start_receiver(Child &receiver, bool null)
{
	std::string line;
	bool ok = null ? (receiver = start({ZKX_NULL_RECEIVER})).pid > 0 && read_line(receiver, line)
		       : start_server(receiver);
	pin(receiver.pid, receiver_cpu);
	widen_output(receiver);
	return ok;
}


// The client (or another at that path), or with a pacing named the reference sender paced so.
Sent send_with(const char *pacing, pid_t pid, const std::string &text, const char *client)
{
	double t0 = now();
	Child c = pacing == nullptr ? start({client, std::to_string(pid), text})
				    : start({ZKX_REFERENCE_CLIENT, pacing, std::to_string(pid), text});
	int status = 0;
	struct rusage ru = {};
	wait4(c.pid, &status, 0, &ru);
	double seconds = now() - t0;
	close(c.out);
	double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
		static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
	return {seconds, cpu, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

static std::string proc_file(pid_t pid, const char *name)
{
	std::string path = "/proc/" + std::to_string(pid) + "/" + name, all;
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return all;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		all.append(buf, n);
	fclose(f);
	return all;
}

// On-CPU time in nanoseconds, from the scheduler's own accounting.
unsigned long long cpu_ns(pid_t pid)
{
	return strtoull(proc_file(pid, "schedstat").c_str(), nullptr, 10);
}

unsigned long cpu_ticks(pid_t pid)
{
	std::string stat = proc_file(pid, "stat");
	const char *p = strrchr(stat.c_str(), ')');
	unsigned long utime = 0, stime = 0;
	if (p != nullptr)
		sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
	return utime + stime;
}

size_t signals_for(size_t bytes)
{
	return 1 + 8 * (bytes + 1);
}

// Best-of-N follows the machine's lucky moments; ratios come from medians
// of runs taken side by side, which share the machine's state.
double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

// Words and punctuation, as a text a user would send.
std::string prose(std::mt19937 &rng, size_t len)
{
	static const char *const words[] = {"the", "signal", "server", "prints", "a", "line", "of", "text", "and",
		"waits", "for", "next", "message", "client", "sends", "one", "bit", "at", "time", "über", "naïve", "to",
		"is", "in", "it", "that", "with", "each", "byte", "process"};
	static const char *const marks[] = {" ", " ", " ", " ", " ", " ", ", ", ". ", "; ", "! "};
	std::string t;
	while (t.size() < len) {
		t += words[rng() % (sizeof words / sizeof words[0])];
		t += marks[rng() % (sizeof marks / sizeof marks[0])];
	}
	t.resize(len);
	return t;
}

// Spawn to exit of a program, in seconds, as a shell would run it; false in
// ok if it failed.
double spawn_to_exit(const std::vector<std::string> &argv, bool &ok)
{
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	int status = 0;
	pid_t pid;
	double t0 = now();
	ok = posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0 && waitpid(pid, &status, 0) == pid;
	double seconds = now() - t0;
	ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	return seconds;
}

// The lossless paced bound: a sender that sends one signal at a time to the
// receiver's thread and learns for free that it was taken, through a counter
// the receiver's handler bumps in shared memory. No pacing that has to find
// out through the kernel can beat it. Bytes per second for text.
static std::atomic<long> *taken;

static void bump(int)
{
	taken->fetch_add(1, std::memory_order_release);
}

// The receiver sleeps until each signal comes; or, polling, it never sleeps:
// both blocked, it takes them with sigtimedwait and a zero timeout, as the
// server does for a moment after each signal. No receiver that takes
// signals one at a time is faster.
double paced_bound(const std::string &text, bool polling)
{
	if (taken == nullptr)
		taken = static_cast<std::atomic<long> *>(
			mmap(nullptr, sizeof *taken, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
	taken->store(0);
	pid_t receiver = fork();
	if (receiver == 0) {
		pin(0, receiver_cpu);
		struct sigaction sa = {};
		sa.sa_handler = bump;
		sigemptyset(&sa.sa_mask);
		sigaddset(&sa.sa_mask, SIGUSR1);
		sigaddset(&sa.sa_mask, SIGUSR2);
		sigaction(SIGUSR1, &sa, nullptr);
		sigaction(SIGUSR2, &sa, nullptr);
		if (polling)
			sigprocmask(SIG_BLOCK, &sa.sa_mask, nullptr);
		taken->store(-1);
		static const struct timespec zero = {0, 0};
		for (;;)
			if (!polling)
				pause();
			else if (sigtimedwait(&sa.sa_mask, nullptr, &zero) > 0)
				bump(0);
	}
	while (taken->load() != -1)
		continue;
	taken->store(0);
	std::vector<int> sigs = encode(text, SIGUSR2);
	double t0 = now();
	for (size_t i = 0; i < sigs.size(); i++) {
		syscall(SYS_tgkill, receiver, receiver, sigs[i]);
		while (taken->load(std::memory_order_acquire) != static_cast<long>(i + 1))
			continue;
	}
	double seconds = now() - t0;
	kill(receiver, SIGKILL);
	waitpid(receiver, nullptr, 0);
	return static_cast<double>(text.size()) / seconds;
}
