// End-to-end benchmark: throughput of the client against two reference
// senders (blind pacing, and waiting after each signal), against the channel's
// limit and the receiving end's, the receiver's scaling, its idle CPU and its
// memory. Only ratios measured in one run mean much here, and
// only under one placement: where the two processes run moves the figures by
// up to two times, so every receiver runs on one CPU and every sender on another.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench.hpp"
#include "procfs.hpp"
#include "wire.hpp"

struct Row {
	const char *sender;
	const char *receiver;
	size_t bytes;
	int runs = 0;
	int intact = 0;
	std::vector<double> bps{}; // every run's
	double client_cpu = 0;
	double server_ns_per_signal = 0; // the best run's
};

static void add(Row &row, const Sent &s, bool intact)
{
	row.runs++;
	row.intact += intact;
	// The sending rate, whether or not the text arrived: the intact column says that.
	row.bps.push_back(static_cast<double>(row.bytes) / s.seconds);
	row.client_cpu += s.cpu_seconds;
}
static double best(const Row &row)
{
	return row.bps.empty() ? 0 : *std::max_element(row.bps.begin(), row.bps.end());
}

// Stops the counting receiver: the number of signals it took.
static long counted(Child &receiver)
{
	std::string line;
	kill(receiver.pid, SIGTERM);
	read_line(receiver, line);
	wait_exit(receiver);
	return atol(line.c_str());
}

static bool to_server(Row &row, Child &server, const std::string &text, const char *pacing = nullptr)
{
	unsigned long long before = cpu_ns(server.pid);
	Sent s = send_with(pacing, server.pid, text);
	std::string line;
	bool intact = s.exited_ok && read_bytes(server, text.size() + 1, line) && line == text + "\n";
	double per_signal = static_cast<double>(cpu_ns(server.pid) - before) / static_cast<double>(signals_for(text.size()));
	if (row.server_ns_per_signal == 0 || per_signal < row.server_ns_per_signal)
		row.server_ns_per_signal = per_signal;
	add(row, s, intact);
	return intact;
}

static void to_null(Row &row, const std::string &text)
{
	Child null_receiver;
	start_receiver(null_receiver, true);
	Sent s = send_with(nullptr, null_receiver.pid, text);
	add(row, s, s.exited_ok && counted(null_receiver) == static_cast<long>(signals_for(text.size())));
}

static void blind(Row &row, const std::string &text)
{
	Child server;
	start_receiver(server, false);
	Sent s = send_with("blind", server.pid, text);
	std::string line;
	bool intact = read_bytes(server, text.size() + 1, line, 300) && line == text + "\n";
	kill_and_reap(server);
	add(row, s, intact);
}

// The receiving end's limit in signals per second: what the counting receiver
// takes of a flood of SIGUSR1 and SIGUSR2 in turn (two kinds never merge).
static double flood(double seconds)
{
	Child receiver;
	start_receiver(receiver, true);
	pid_t flooder = fork();
	if (flooder == 0) {
		pin(0, sender_cpu);
		for (double end = now() + seconds; now() < end;) {
			kill(receiver.pid, SIGUSR1);
			kill(receiver.pid, SIGUSR2);
		}
		_exit(0);
	}
	waitpid(flooder, nullptr, 0);
	return static_cast<double>(counted(receiver)) / seconds;
}
static void print_row(const Row &r)
{
	double signals = static_cast<double>(signals_for(r.bytes)) * r.runs;
	printf("%-7s %-6s %3zu KiB %9.0f %4d/%-4d %10.2f", r.sender, r.receiver, r.bytes / 1024,
		best(r), r.intact, r.runs, r.client_cpu * 1e6 / signals);
	if (r.server_ns_per_signal > 0)
		printf(" %10.2f", r.server_ns_per_signal / 1e3);
	printf("\n");
}
int main(int ac, char **av)
{
	// Another client, for instance an older build, measured beside this one;
	// with --server=<path> [client], another server instead (sent to by that
	// client, if given); with --short [client], only what a user feels of
	// short texts, and the first looks.
	bool servers_only = ac > 1 && strncmp(av[1], "--server=", 9) == 0, short_only = ac > 1 && strcmp(av[1], "--short") == 0;
	const char *other = ac > 1 && !servers_only && !short_only ? av[1] : short_only && ac > 2 ? av[2] : nullptr;
	if (servers_only) {
		std::mt19937 rng(1);
		place();
		return servers(av[1] + 9, ac > 2 ? av[2] : ZKX_CLIENT, prose(rng, 16384)) ? 0 : 1;
	}
	if (short_only) {
		std::mt19937 rng(1);
		place();
		Child server;
		if (!start_receiver(server, false))
			return 1;
		short_texts(server, other);
		std::string words = prose(rng, 16384);
		first_looks(server, words);
		newline_to_exit(server, words);
		kill_and_reap(server);
		return 0;
	}
	const size_t sizes[] = {1024, 16384, 65536};
	const int runs[] = {5, 10, 3};
	std::mt19937 rng(1);
	place();
	Child server;
	if (!start_receiver(server, false)) {
		fprintf(stderr, "bench: no server\n");
		return 1;
	}
	std::vector<Row> client_rows, null_rows, blind_rows;
	Row each16{"each", "server", 16384};
	std::vector<double> floods, over_each, over_limit;
	long peak_kib = 0;
	for (size_t i = 0; i < 3; i++) {
		std::string text = random_text(rng, sizes[i]);
		Row c{"client", "server", sizes[i]}, n{"client", "null", sizes[i]}, b{"blind", "server", sizes[i]};
		// Interleaved, so that both see the same noise.
		for (int r = 0; r < runs[i]; r++) {
			// The two pacings in turns, each first every other run.
			if (sizes[i] == 16384 && r % 2 == 1)
				to_server(each16, server, text, "each");
			to_server(c, server, text);
			if (sizes[i] == 16384 && r % 2 == 0)
				to_server(each16, server, text, "each");
			if (sizes[i] == 16384) {
				floods.push_back(flood(0.5));
				over_each.push_back(c.bps.back() / each16.bps.back());
				over_limit.push_back(c.bps.back() * static_cast<double>(signals_for(16384)) / 16384 / floods.back());
			}
			to_null(n, text);
		}
		blind(b, text);
		if (sizes[i] == 65536)
			peak_kib = status_number(server.pid, "VmHWM");
		client_rows.push_back(c);
		null_rows.push_back(n);
		blind_rows.push_back(b);
	}
	// A text a user would send, against the paced bound (and the other client),
	// in turns on the same CPUs.
	std::string words = prose(rng, 16384);
	Row p16{"client", "server", 16384}, o16{"other", "server", 16384};
	std::vector<double> bounds, polled_bounds, of_bound, of_polled, over_other;
	for (int r = 0; r < 10; r++) {
		to_server(p16, server, words);
		bounds.push_back(paced_bound(words));
		polled_bounds.push_back(paced_bound(words, true));
		of_bound.push_back(p16.bps.back() / bounds.back());
		of_polled.push_back(p16.bps.back() / polled_bounds.back());
		if (other != nullptr) {
			Sent s = send_with(nullptr, server.pid, words, other);
			std::string line;
			add(o16, s, s.exited_ok && read_bytes(server, words.size() + 1, line) && line == words + "\n");
			over_other.push_back(p16.bps.back() / o16.bps.back());
		}
	}
	double one_cpu = one_cpu_ms(server, words);
	short_texts(server, other);
	first_looks(server, words);
	newline_to_exit(server, words);
	unsigned long long idle_ns = cpu_ns(server.pid);
	unsigned long idle_ticks = cpu_ticks(server.pid);
	sleep(3);
	idle_ns = cpu_ns(server.pid) - idle_ns;
	idle_ticks = cpu_ticks(server.pid) - idle_ticks;
	kill_and_reap(server);

	printf("receivers on CPU %d, senders on CPU %d\n", receiver_cpu, sender_cpu);
	printf("%-7s %-6s %7s %9s %9s %10s %10s\n", "sender", "to", "text", "B/s", "intact",
		"client", "server");
	printf("%-7s %-6s %7s %9s %9s %10s %10s\n", "", "", "", "(best)", "", "us/signal", "us/signal");
	printf("%-7s %-6s %7s %9s %9s %10s %10s\n", "", "", "", "", "", "(mean)", "(best)");
	for (size_t i = 0; i < 3; i++) {
		print_row(client_rows[i]);
		print_row(null_rows[i]);
		if (i == 1)
			print_row(each16);
		print_row(blind_rows[i]);
	}
	double scaling = client_rows[2].server_ns_per_signal / client_rows[0].server_ns_per_signal;
	printf("receive scaling (server CPU per signal, 64 KiB over 1 KiB): %.2f\n", scaling);
	printf("16 KiB of prose with server and client on one CPU: %.0f ms (median of 3)\n", one_cpu);
	printf("server idle over 3 s: %lu ticks, %llu ns on CPU\n", idle_ticks, idle_ns);
	printf("server peak RSS (VmHWM) after 64 KiB: %ld KiB\n", peak_kib);
	const Row &c16 = client_rows[1], &n16 = null_rows[1], &b16 = blind_rows[1];
	printf("16 KiB, medians of %zu interleaved runs: client %.0f B/s (%.0f signals/s), each %.0f B/s, "
		"receiving end's limit %.0f signals/s\n", c16.bps.size(), median(c16.bps),
		median(c16.bps) * static_cast<double>(signals_for(16384)) / 16384, median(each16.bps), median(floods));

	printf("16 KiB of prose, medians of %zu interleaved runs: client %.0f B/s, paced bound %.0f B/s "
		"(%.0f B/s to a receiver that polls, %.2f of it)", p16.bps.size(), median(p16.bps), median(bounds),
		median(polled_bounds), median(of_polled));
	if (other != nullptr)
		printf(", %s %.0f B/s (%d/%d intact)", other, median(o16.bps), o16.intact, o16.runs);
	printf("\n");

	int blind_lost = 0, blind_runs = 0;
	for (const Row &b : blind_rows) {
		blind_lost += b.runs - b.intact;
		blind_runs += b.runs;
	}
	printf("bench: 16KiB %.0f B/s %s, %.2f of the channel limit, %.2f of the receiving end's limit, "
		"%.2fx the wait-after-each pacing, ", best(c16),
		c16.intact == c16.runs ? "intact" : "NOT intact", best(c16) / best(n16),
		median(over_limit), median(over_each));
	printf("%.1fx the blind pacing (which lost %d/%d), prose %.0f B/s %s, %.2f of the paced bound, ",
		best(c16) / best(b16), blind_lost, blind_runs, median(p16.bps),
		p16.intact == p16.runs ? "intact" : "NOT intact", median(of_bound));
	if (other != nullptr)
		printf("%.2fx the other client, ", median(over_other));
	printf("receive scaling %.2f, idle %lu ticks, peak RSS %.1f MiB\n", scaling, idle_ticks,
		static_cast<double>(peak_kib) / 1024);
	bool all_intact = true;
	for (const Row &r : client_rows)
		all_intact = all_intact && r.intact == r.runs;
	for (const Row &r : null_rows)
		all_intact = all_intact && r.intact == r.runs;
	all_intact = all_intact && each16.intact == each16.runs && p16.intact == p16.runs;
	return all_intact ? 0 : 1;
}
