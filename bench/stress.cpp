// Stress: many texts, many clients at once, a loaded machine, and random
// signal streams that the server must survive. Every text that the client
// sends must arrive intact and in order. --short runs it in a few seconds.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.hpp"
#include "procfs.hpp"
#include "sanitizer.hpp"
#include "wire.hpp"

static int failures;
// RSS seen while a stream was held: the kernel's VmHWM lags behind.
static long peak_rss_kib;

static void check(bool ok, const char *what)
{
	if (!ok) {
		printf("FAIL: %s\n", what);
		failures++;
	}
}

static int send_text(pid_t pid, const std::string &text)
{
	Child c = start({ZKX_CLIENT, std::to_string(pid), text});
	return wait_exit(c);
}

// Texts one after another; read back by length, since they may hold newlines.
static int sequential(Child &server, std::mt19937 &rng, int count, size_t max_len)
{
	int intact = 0;
	for (int i = 0; i < count; i++) {
		std::string text = random_text(rng, rng() % (max_len + 1)), line;
		bool ok = send_text(server.pid, text) == 0 && read_bytes(server, text.size() + 1, line) &&
			line == text + "\n";
		intact += ok;
	}
	return intact;
}

// Each driver sends its texts one after another; the drivers run at once.
static int concurrent(Child &server, std::mt19937 &rng, int drivers, int texts, bool &in_order)
{
	std::map<std::string, std::pair<int, int>> expected; // line -> driver, sequence
	std::vector<std::vector<std::string>> plan(static_cast<size_t>(drivers));
	for (int d = 0; d < drivers; d++)
		for (int t = 0; t < texts; t++) {
			// Built piecewise: g++ 12 at -O3 warns falsely on a chain of +.
			std::string text = std::to_string(d);
			text += ' ';
			text += std::to_string(t);
			text += ' ';
			text += random_text(rng, rng() % 200, false);
			plan[static_cast<size_t>(d)].push_back(text);
			expected[text + "\n"] = {d, t};
		}
	std::vector<pid_t> pids;
	for (auto &texts_of_driver : plan) {
		pid_t pid = fork();
		if (pid == 0) {
			int bad = 0;
			for (const std::string &text : texts_of_driver)
				bad += send_text(server.pid, text) != 0;
			_exit(bad == 0 ? 0 : 1);
		}
		pids.push_back(pid);
	}
	std::vector<int> next(static_cast<size_t>(drivers), 0);
	int intact = 0;
	in_order = true;
	for (int i = 0; i < drivers * texts; i++) {
		std::string line;
		if (!read_line(server, line, 30000))
			break;
		auto it = expected.find(line);
		if (it == expected.end())
			continue;
		intact++;
		int &want = next[static_cast<size_t>(it->second.first)];
		in_order = in_order && it->second.second == want;
		want = it->second.second + 1;
	}
	for (pid_t pid : pids) {
		int status;
		waitpid(pid, &status, 0);
		check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "a client exited with an error");
	}
	return intact;
}

static std::vector<pid_t> start_load(int per_core, int seconds)
{
	std::vector<pid_t> pids;
	long cores = sysconf(_SC_NPROCESSORS_ONLN);
	for (long i = 0; i < per_core * cores; i++) {
		pid_t pid = fork();
		if (pid == 0) {
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			alarm(static_cast<unsigned>(seconds));
			volatile unsigned long spin = 0;
			for (;;)
				spin = spin + 1;
		}
		pids.push_back(pid);
	}
	return pids;
}

static void stop_load(const std::vector<pid_t> &pids)
{
	for (pid_t pid : pids)
		kill(pid, SIGKILL);
	for (pid_t pid : pids)
		waitpid(pid, nullptr, 0);
}

// What the receiver must print for a signal stream, by the protocol's rules.
struct Model {
	int start = 0;
	size_t bits = 0;
	unsigned byte = 0;
	std::string text;
	std::string printed;
};

static void feed(Model &m, int sig)
{
	if (m.start == 0) {
		m.start = sig;
		return;
	}
	m.byte = m.byte * 2 + (sig == m.start);
	if (++m.bits % 8 != 0)
		return;
	if (m.byte == 0) {
		m.printed += m.text + "\n";
		m = Model{0, 0, 0, "", m.printed};
		return;
	}
	m.text += static_cast<char>(m.byte);
	m.byte = 0;
}

// Sends a stream, then zero bits until it closes at a byte boundary; the server
// must print what the model printed, and then take a text from the client intact.
static bool stream(Child &server, std::mt19937 &rng, const std::vector<int> &sigs, const char *name)
{
	Model m;
	std::string out;
	double t0 = now();
	bool taken = true;
	// Lines that end by chance are read as they come: a full pipe would stop the server.
	for (size_t i = 0; taken && i < sigs.size(); i++) {
		taken = send_taken(server.pid, sigs[i]);
		feed(m, sigs[i]);
		if (i % 1024 == 0)
			drain(server, out);
	}
	long rss = status_number(server.pid, "VmRSS");
	peak_rss_kib = std::max(peak_rss_kib, rss);
	size_t sent = sigs.size();
	while (taken && m.start != 0) {
		int zero = m.start == SIGUSR1 ? SIGUSR2 : SIGUSR1;
		taken = send_taken(server.pid, zero);
		feed(m, zero);
		sent++;
	}
	std::string rest;
	bool printed = taken && m.printed.size() >= out.size() &&
		read_bytes(server, m.printed.size() - out.size(), rest) && out + rest == m.printed;
	std::string text = random_text(rng, 100), line;
	bool after = printed && send_text(server.pid, text) == 0 &&
		read_bytes(server, text.size() + 1, line) && line == text + "\n";
	printf("  %-22s %8zu signals in %5.1f s, server RSS %ld KiB before it closed, "
		"output %s, next text %s\n", name, sent, now() - t0, rss,
		printed ? "as the protocol says" : "WRONG", after ? "intact" : "LOST");
	return taken && printed && after;
}

int main(int ac, char **av)
{
	bool brief = ac > 1 && strcmp(av[1], "--short") == 0;
	setvbuf(stdout, nullptr, _IOLBF, 0);
	std::mt19937 rng(20261222);
	Child server;
	if (!start_server(server)) {
		printf("FAIL: no server\n");
		return 1;
	}
	widen_output(server);
	long base_kib = status_number(server.pid, "VmHWM");

	int n = brief ? 40 : 1000;
	double t0 = now();
	int ok = sequential(server, rng, n, brief ? 200 : 400);
	printf("sequential:    %d/%d texts intact (%.1f s)\n", ok, n, now() - t0);
	check(ok == n, "sequential texts lost");

	bool in_order;
	int drivers = brief ? 4 : 8, texts = brief ? 4 : 20;
	t0 = now();
	ok = concurrent(server, rng, drivers, texts, in_order);
	printf("concurrent:    %d/%d texts intact from %d clients at once, %s (%.1f s)\n", ok,
		drivers * texts, drivers, in_order ? "in order" : "OUT OF ORDER", now() - t0);
	check(ok == drivers * texts && in_order, "concurrent texts lost or reordered");

	std::vector<pid_t> load = start_load(2, brief ? 20 : 300);
	t0 = now();
	n = brief ? 5 : 100;
	ok = sequential(server, rng, n, 200);
	int ok2 = concurrent(server, rng, brief ? 2 : 8, brief ? 2 : 5, in_order);
	int n2 = brief ? 4 : 40;
	stop_load(load);
	printf("under load:    %d/%d sequential and %d/%d concurrent texts intact, %s, "
		"two busy processes per core (%.1f s)\n", ok, n, ok2, n2, in_order ? "in order" : "OUT OF ORDER",
		now() - t0);
	check(ok == n && ok2 == n2 && in_order, "texts lost under load");

	printf("streams:\n");
	size_t length = brief ? 40000 : 1000000;
	// A text without its terminating zero byte: nothing ends it.
	std::vector<int> never = encode(random_text(rng, length / 8), SIGUSR2);
	never.resize(never.size() - 8);
	check(stream(server, rng, never, "never ending a message"), "never-ending stream");
	long peak_kib = std::max(status_number(server.pid, "VmHWM"), peak_rss_kib);
	// Growing by doubling holds at most the old array and one twice its size,
	// 3 slots a signal; the decoded text adds a byte for every 8.
	long bound_kib = base_kib + static_cast<long>((3 * sizeof(int) + 1) * never.size() / 1024) + 1024;
	printf("  server peak RSS %ld KiB for %zu slots (bound %ld KiB)\n", peak_kib, never.size(), bound_kib);
	if (sanitized)
		printf("  (not checked: the sanitizer's quarantine keeps freed blocks resident)\n");
	else
		check(peak_kib <= bound_kib, "server memory out of proportion");

	std::vector<int> noise;
	for (size_t i = 0; i < length; i++)
		noise.push_back(rng() % 2 ? SIGUSR1 : SIGUSR2);
	check(stream(server, rng, noise, "random signals"), "random stream");

	kill_and_reap(server);
	printf("stress: %s\n", failures == 0 ? "all texts intact" : "FAILED");
	return failures == 0 ? 0 : 1;
}
