// What a user feels: short texts from spawn to exit beside the start-up
// floor, how soon the client exits after the newline, how often its first
// look is clear; and this server beside another.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

#include "bench.hpp"

// What a user feels of a short text: spawn to exit, medians of interleaved
// runs, beside the start-up floor (a static program that does nothing) and
// another client.
void short_texts(Child &server, const char *other)
{
	printf("short texts, spawn to exit, medians of 41 interleaved runs (us):\n");
	printf("%8s %8s %8s %8s %8s %12s\n", "bytes", "client", "floor", "other", "intact", "x the other");
	for (size_t bytes : {size_t{0}, size_t{1}, size_t{13}, size_t{100}, size_t{1000}}) {
		std::string text(bytes, 'a'), line;
		std::vector<double> ours, floor, theirs, ratio;
		int intact = 0;
		for (int r = 0; r < 41; r++) {
			bool ok;
			ours.push_back(spawn_to_exit({ZKX_CLIENT, std::to_string(server.pid), text}, ok));
			intact += ok && read_bytes(server, bytes + 1, line) && line == text + "\n";
			floor.push_back(spawn_to_exit({ZKX_EMPTY}, ok));
			if (other != nullptr) {
				theirs.push_back(spawn_to_exit({other, std::to_string(server.pid), text}, ok));
				read_bytes(server, bytes + 1, line);
				ratio.push_back(ours.back() / theirs.back());
			}
		}
		printf("%8zu %8.0f %8.0f %8.0f %5d/41 %12.2f\n", bytes, median(ours) * 1e6, median(floor) * 1e6,
			other != nullptr ? median(theirs) * 1e6 : 0, intact, other != nullptr ? median(ratio) : 0);
	}
}

// How soon the client exits after the server has printed the newline: a
// reader on the server's output notes when it comes.
void newline_to_exit(Child &server, const std::string &words)
{
	printf("exit after the newline, medians of 9 (us):");
	for (size_t bytes : {size_t{1}, size_t{1000}, size_t{16384}}) {
		std::string text = words.substr(0, bytes);
		std::vector<double> after;
		for (int r = 0; r < 9; r++) {
			std::atomic<double> newline{0};
			std::thread reader([&] {
				char buf[65536];
				ssize_t n = 0;
				while ((n = read(server.out, buf, sizeof buf)) > 0 && buf[n - 1] != '\n')
					continue;
				newline = now();
			});
			bool ok;
			spawn_to_exit({ZKX_CLIENT, std::to_string(server.pid), text}, ok);
			double exited = now();
			reader.join();
			after.push_back((exited - newline) * 1e6);
		}
		printf(" %zu B %.0f", bytes, median(after));
	}
	printf("\n");
}

// How often the client's first look after a signal finds the way clear, over
// a few texts of prose: the pacing learns to wait so that most do.
void first_looks(Child &server, const std::string &words)
{
	// Built piecewise: g++ 12 at -O3 warns falsely on a string + a string.
	std::string log = "/tmp/zkx-looks-", line;
	log += std::to_string(getpid());
	long gaps = 0, clear = 0, looks = 0, signals = 0;
	for (int r = 0; r < 5; r++) {
		Child c = start({ZKX_CLIENT, std::to_string(server.pid), words}, [&log] {
			preload(ZKX_LOOKS_LIB);
			setenv("ZKX_LOOKS_LOG", log.c_str(), 1);
		});
		read_bytes(server, words.size() + 1, line);
		wait_exit(c);
		FILE *f = fopen(log.c_str(), "r");
		long g = 0, k = 0, l = 0, s = 0;
		if (f != nullptr && fscanf(f, "%ld %ld %ld %ld", &g, &k, &l, &s) == 4) {
			gaps += g;
			clear += k;
			looks += l;
			signals += s;
		}
		if (f != nullptr)
			fclose(f);
	}
	remove(log.c_str());
	printf("first looks, 16 KiB of prose, 5 texts: %.2f of the signals that needed a look found the way clear "
		"at the first; %.2f of signals needed one, %.2f looks each\n",
		gaps ? static_cast<double>(clear) / static_cast<double>(gaps) : 0,
		signals ? static_cast<double>(gaps) / static_cast<double>(signals) : 0,
		gaps ? static_cast<double>(looks) / static_cast<double>(gaps) : 0);
}

// Milliseconds for text with the sender on the receiver's CPU, the median of
// three: a server that spins while it waits for the next signal would keep
// such a sender from sending it.
double one_cpu_ms(Child &server, const std::string &text, const char *client)
{
	std::vector<double> ms;
	pin(0, receiver_cpu);
	for (int r = 0; r < 3; r++) {
		Sent s = send_with(nullptr, server.pid, text, client);
		std::string line;
		if (s.exited_ok && read_bytes(server, text.size() + 1, line) && line == text + "\n")
			ms.push_back(s.seconds * 1e3);
	}
	pin(0, sender_cpu);
	return ms.size() == 3 ? median(ms) : -1;
}

// This server beside another (an older build, say), the same prose sent to
// each in turns, by this client or by another given for the other server:
// time from spawn to exit, and the server's CPU per text.
bool servers(const char *other, const char *other_client, const std::string &words)
{
	Child ours, theirs;
	if (!start_receiver(ours, false) || !start_other_server(theirs, other)) {
		fprintf(stderr, "bench: no server at %s\n", other);
		return false;
	}
	std::vector<double> our_s, their_s, x, our_cpu, their_cpu;
	int intact = 0, runs = 9;
	for (int r = 0; r < runs; r++)
		for (int turn = 0; turn < 2; turn++) {
			bool to_ours = (turn + r) % 2 == 0; // each goes first every other round
			Child &to = to_ours ? ours : theirs;
			unsigned long long before = cpu_ns(to.pid);
			Sent s = send_with(nullptr, to.pid, words, to_ours ? ZKX_CLIENT : other_client);
			std::string line;
			intact += s.exited_ok && read_bytes(to, words.size() + 1, line) && line == words + "\n";
			(to_ours ? our_cpu : their_cpu).push_back(static_cast<double>(cpu_ns(to.pid) - before) / 1e6);
			(to_ours ? our_s : their_s).push_back(s.seconds);
		}
	for (int r = 0; r < runs; r++)
		x.push_back(their_s[static_cast<size_t>(r)] / our_s[static_cast<size_t>(r)]);
	double our_one = one_cpu_ms(ours, words, ZKX_CLIENT), their_one = one_cpu_ms(theirs, words, other_client);
	unsigned long ticks = cpu_ticks(ours.pid);
	sleep(3);
	ticks = cpu_ticks(ours.pid) - ticks;
	printf("servers, 16 KiB of prose, %d rounds: %.2fx the other server (range %.2f-%.2f), server CPU per text "
		"%.2f ms against %.2f ms (medians), %d/%d intact, idle %lu ticks over 3 s\n", runs, median(x),
		*std::min_element(x.begin(), x.end()), *std::max_element(x.begin(), x.end()), median(our_cpu),
		median(their_cpu), intact, 2 * runs, ticks);
	printf("servers, 16 KiB of prose with server and client on one CPU: %.0f ms against %.0f ms (medians of 3; -1: lost)\n",
		our_one, their_one);
	kill_and_reap(ours);
	kill_and_reap(theirs);
	return intact == 2 * runs;
}
