// Without /proc nothing tells the client when a signal has been taken, so it
// leaves a gap after each. Whether the gap suffices is a matter of timing: this
// runs alone, with server and client sharing one CPU, so that the client's
// sleep hands the CPU straight to the server.
#include <random>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.hpp"
#include "wire.hpp"

static void pin_to(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	sched_setaffinity(0, sizeof set, &set);
}

TEST(Blind, SendsWithoutTheServersStatus)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "hiding the server's /proc entry needs root";
	int cpu = sched_getcpu();
	Child server = start({ZKX_SERVER}, [cpu] { pin_to(cpu); });
	std::string line;
	ASSERT_TRUE(read_line(server, line));
	std::mt19937 rng(5);
	std::string text = random_text(rng, 256), entry = "/proc/" + std::to_string(server.pid);
	Child client = start({ZKX_CLIENT, std::to_string(server.pid), text}, [cpu, &entry] {
		pin_to(cpu);
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
			mount("none", entry.c_str(), "tmpfs", 0, nullptr) != 0)
			_exit(126);
	});
	EXPECT_EQ(wait_exit(client, 60000), 0);
	EXPECT_TRUE(read_bytes(server, text.size() + 1, line) && line == text + "\n") << "the text was lost";
	kill_and_reap(server);
}
