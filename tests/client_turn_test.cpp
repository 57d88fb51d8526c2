// Clients take turns.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "client_fixture.hpp"

TEST_F(EndToEnd, ClientsStartedTogetherDoNotInterleave)
{
	std::multiset<std::string> sent;
	std::vector<Child> clients;
	for (int i = 0; i < 6; i++) {
		std::string text = random_text(rng, 100 + rng() % 300, false);
		sent.insert(text + "\n");
		clients.push_back(start_client({std::to_string(server.pid), text}));
	}
	for (Child &c : clients)
		EXPECT_EQ(wait_exit(c), 0);
	EXPECT_TRUE(next_lines(clients.size()) == sent) << "some text arrived altered";
}

// A container that mounts a /proc of its own sees the server's status as
// another inode; the clients take turns on the server's pidfd all the same.
TEST_F(EndToEnd, ClientsThroughTwoProcMountsTakeTurns)
{
	if (!pidfs())
		GTEST_SKIP() << "pidfds have no file system of their own before Linux 6.9";
	auto own_proc = [] {
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
			mount("proc", "/proc", "proc", 0, nullptr) != 0)
			_exit(126);
	};
	if (!allowed([&] {
		    own_proc();
		    return true;
	    }))
		GTEST_SKIP() << "no mount namespace can be made here";
	std::string pid = std::to_string(server.pid);
	std::multiset<std::string> sent;
	std::vector<Child> clients;
	for (int i = 0; i < 2; i++) {
		std::string text = random_text(rng, 1500, false);
		sent.insert(text + "\n");
		clients.push_back(start_client({pid, text}, i == 0 ? nullptr : std::function<void()>(own_proc)));
	}
	for (Child &c : clients)
		EXPECT_EQ(wait_exit(c, 60000), 0);
	EXPECT_TRUE(next_lines(clients.size()) == sent) << "the two texts interleaved";
}

TEST_F(EndToEnd, AClientThatWaitsForItsTurnSaysForWhom)
{
	std::string pid = std::to_string(server.pid), said;
	kill(server.pid, SIGSTOP);
	Child first = start_client({pid, "one"});
	ASSERT_TRUE(await_pending(server.pid, bit(SIGUSR2), true)) << "the first client sent no start signal";
	Child second = start_client({pid, "two"}, nullptr, true);
	EXPECT_TRUE(read_line(second.err, said, 3000)) << "it said nothing";
	kill(server.pid, SIGCONT);
	EXPECT_EQ(said, "client: waiting for process " + std::to_string(first.pid) + ", which holds the lock on process " +
		pid + "\n");
	EXPECT_EQ(wait_exit(first), 0);
	EXPECT_EQ(wait_exit(second), 0);
	std::string line;
	EXPECT_TRUE(read_line(server, line) && line == "one\n") << line;
	EXPECT_TRUE(read_line(server, line) && line == "two\n") << line;
}

// Eight clients wait on a stopped server and share one standard error: each
// says why in a line of its own, never interleaved with another's.
TEST_F(EndToEnd, ClientsWaitingTogetherSayWhyInWholeLines)
{
	std::string pid = std::to_string(server.pid);
	int err[2];
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	kill(server.pid, SIGSTOP);
	std::multiset<std::string> sent;
	std::vector<Child> clients;
	for (int i = 0; i < 8; i++) {
		sent.insert("text " + std::to_string(i) + "\n");
		clients.push_back(start_client({pid, "text " + std::to_string(i)}, [&err] { dup2(err[1], 2); }));
	}
	close(err[1]);
	// The first waits for the server, the others for the first.
	const std::string waiting = "client: waiting for process ", holds = ", which holds the lock on process " + pid + "\n";
	auto whole = [&](const std::string &line) {
		if (line == waiting + pid + ", which is stopped\n")
			return true;
		size_t digits = line.size() - waiting.size() - holds.size();
		return line.size() > waiting.size() + holds.size() && line.compare(0, waiting.size(), waiting) == 0 &&
			line.compare(waiting.size() + digits, holds.size(), holds) == 0 &&
			line.find_first_not_of("0123456789", waiting.size()) == waiting.size() + digits;
	};
	std::string line;
	for (int i = 0; i < 8; i++) {
		ASSERT_TRUE(read_line(err[0], line, 5000)) << "only " << i << " lines";
		EXPECT_TRUE(whole(line)) << line;
	}
	kill(server.pid, SIGCONT);
	for (Child &c : clients)
		EXPECT_EQ(wait_exit(c), 0);
	EXPECT_TRUE(next_lines(clients.size()) == sent) << "some text arrived altered";
	close(err[0]);
}

// The target changes while the client waits for its turn: it drops its
// handlers. After the wait the client looks again, and refuses.
TEST(Turns, AfterTheWaitTheClientChecksTheTargetAgain)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder, "drop"));
	std::string pid = std::to_string(recorder.pid), said;
	// The clients' lock, as they take it: the pidfd on pidfs, else the status file.
	int pidfd = static_cast<int>(syscall(SYS_pidfd_open, recorder.pid, 0));
	int lock = pidfs() ? pidfd : open(("/proc/" + pid + "/status").c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_GE(lock, 0);
	ASSERT_EQ(flock(lock, LOCK_EX), 0);
	Child client = start_client({pid, "hi"}, nullptr, true);
	ASSERT_TRUE(read_line(client.err, said)) << "it did not wait for the lock";
	ASSERT_EQ(said, "client: waiting for process " + std::to_string(getpid()) + ", which holds the lock on process " + pid +
		"\n");
	kill(recorder.pid, SIGHUP);
	ASSERT_TRUE(await_mask(recorder.pid, "SigCgt", bit(SIGUSR1) | bit(SIGUSR2), false));
	flock(lock, LOCK_UN);
	Outcome r = finish(client);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: process " + pid + " neither catches nor blocks SIGUSR1 and SIGUSR2\n");
	EXPECT_TRUE(running(recorder)) << "the client's signals ended it";
	close(lock);
	if (pidfd != lock)
		close(pidfd);
	kill_and_reap(recorder);
}

// Only EWOULDBLOCK means that another client is sending.
TEST(Turns, ALockThatCannotBeTakenFailsWithItsReason)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder));
	std::string pid = std::to_string(recorder.pid);
	Outcome r = finish(start_client({pid, "hi"}, [] { inject("ZKX_FAULT_FLOCK", std::to_string(ENOLCK)); }, true));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "client: cannot take the lock on process " + pid + ": " + strerror(ENOLCK) + "\n");
	EXPECT_EQ(recorded(recorder), "") << "it sent without the lock";
}
