// Without /proc nothing tells the client when a signal has been taken, so it
// leaves a gap after each, longer while the server's CPU clock shows it has
// not run. These run alone, with server and client sharing one CPU, so that
// the client's sleep hands the CPU straight to the server.
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.hpp"
#include "procfs.hpp"
#include "wire.hpp"

static void pin_to(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(static_cast<size_t>(cpu), &set);
	sched_setaffinity(0, sizeof set, &set);
}

class Blind : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "hiding the server's /proc entry needs root";
		server = start({ZKX_SERVER}, [this] { pin_to(cpu); });
		ASSERT_TRUE(read_line(server, line));
	}
	void TearDown() override { kill_and_reap(server); }

	// A client that finds an empty directory where the server's /proc entry was.
	Child send(const std::string &text)
	{
		std::string entry = "/proc/" + std::to_string(server.pid);
		return start({ZKX_CLIENT, std::to_string(server.pid), text}, [this, &entry] {
			pin_to(cpu);
			if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
				mount("none", entry.c_str(), "tmpfs", 0, nullptr) != 0)
				_exit(126);
		});
	}

	int cpu = sched_getcpu();
	Child server;
	std::string line;
	std::mt19937 rng{5};
};

TEST_F(Blind, SendsWithoutTheServersStatus)
{
	std::string text = random_text(rng, 64);
	Child client = send(text);
	EXPECT_EQ(wait_exit(client, 60000), 0);
	EXPECT_TRUE(read_bytes(server, text.size() + 1, line) && line == text + "\n") << "the text was lost";
}

// A stopped server stands for one that a busy CPU or a stalled machine keeps
// from running: any fixed gap runs out while it waits. It is stopped before
// the text begins: the clock shows only that the server ran, and a stop that
// fell just as it began to take a signal would move its clock, in the work of
// stopping, while the signal was still pending.
TEST_F(Blind, WaitsForAServerKeptFromRunning)
{
	kill(server.pid, SIGSTOP);
	bool stopped = false;
	for (int i = 0; i < 1000 && !stopped; i++)
		if (!(stopped = status_text(server.pid).find("\nState:\tT") != std::string::npos))
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	ASSERT_TRUE(stopped);
	std::string text = random_text(rng, 64);
	Child client = send(text);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	kill(server.pid, SIGCONT);
	EXPECT_EQ(wait_exit(client, 60000), 0);
	EXPECT_TRUE(read_bytes(server, text.size() + 1, line) && line == text + "\n") << "the text was lost";
}

// Left unreaped, the server's pid still takes signals, and its clock stands
// still: only its exit can end the wait, and the text did not arrive.
TEST_F(Blind, FailsOnceTheServerHasExited)
{
	Child client = send(random_text(rng, 4000));
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	kill(server.pid, SIGKILL);
	EXPECT_EQ(wait_exit(client, 5000), 1) << "the client went on after its server had exited, or called it a success";
}
