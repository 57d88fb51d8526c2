#ifndef CLIENT_FIXTURE_HPP
#define CLIENT_FIXTURE_HPP

// What the client's tests share: the programs they start, the signal log,
// and a server that a test sends texts to.
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.hpp"
#include "procfs.hpp"
#include "wire.hpp"

// A recorder whose "PID: " line has been read.
bool start_recorder(Child &recorder, const char *mode = nullptr);
// Every signal the recorder took, as 1s and 2s: SIGTERM comes after whatever is still pending.
std::string recorded(Child &recorder);
// The recorder's record of a text: 2 for SIGUSR2, 1 for SIGUSR1.
std::string wire_of(const std::string &text);

Child start_client(const std::vector<std::string> &args, const std::function<void()> &prepare = nullptr,
	bool errors = false);

// A signal the client sent, as the preloaded logger saw it.
struct Kill {
	int pid, sig, error;
	std::string route; // kill, sigqueue, tgkill, rt_sigqueueinfo, rt_tgsigqueueinfo, pidfd or pidfd_thread
};

// Runs the client with its signals logged; only `to` is really signalled.
// With fail_after, every call after that many fails with EPERM.
struct Logged {
	std::string path = testing::TempDir() + "kills-" + std::to_string(getpid());

	Logged();
	~Logged();
	Child start(const std::vector<std::string> &args, pid_t to, int fail_after = -1) const;
	std::vector<Kill> kills() const;
	// Only the user signals, not the checks made with signal 0.
	std::vector<Kill> signals() const;
};

struct Outcome {
	int status;
	std::string out, err; // err only where the client was started with errors
};

// Waits for the client to end, with what it wrote.
Outcome finish(Child c);

inline unsigned long long bit(int sig)
{
	return 1ULL << (sig - 1);
}

// Waits until the client catches SIGINT: it is about to send its start signal.
bool sending(const Child &client);

// Whether a child may do this here (root, and a kernel that lets it).
bool allowed(const std::function<bool()> &what);

// Whether pidfds have a file system of their own here (Linux 6.9 and later),
// as the kernel says, and the suite is not running as a kernel without.
bool pidfs();

// In a child about to exec: preloads the fault injector, with its setting.
void inject(const char *name, const std::string &value);

// A server as the init of a PID namespace of its own, with a /proc of its
// own, under unshare(1); pid is its pid out here. A reason to skip, or null.
const char *start_server_in_namespace(Child &unshare, pid_t &pid);

// Sends text with a client of its own to the server whose output is out's
// and whose pid here is pid; it must print it whole on a line.
testing::AssertionResult arrives_at(Child &out, pid_t pid, const std::string &text,
	const std::function<void()> &prepare = nullptr);

// Whether strays may still come: the client sends, and the server has not
// printed (one that came later would open a message of its own).
bool under_way(const Child &client, const Child &out);
// Whether line, without its newline, begins text.
bool part_of(const std::string &text, const std::string &line);

class EndToEnd : public testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(start_server(server)); }
	void TearDown() override { kill_and_reap(server); }

	// Sends text with a client of its own; the server must print it whole on a line.
	testing::AssertionResult arrives(const std::string &text, const std::function<void()> &prepare = nullptr);
	// The next n lines the server prints, in any order; fewer if it stops.
	std::multiset<std::string> next_lines(size_t n);

	Child server;
	std::mt19937 rng{20261222};
};

#endif
