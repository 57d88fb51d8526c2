// The server as a container runs it: the init of a PID namespace of its own.
#include <csignal>
#include <cstring>

#include <unistd.h>

#include "client_fixture.hpp"

// The server as a container runs it: the init of a PID namespace of its own,
// where every client out here shows as pid 0. Each text's mark tells them apart.
class OwnNamespace : public EndToEnd {
protected:
	void SetUp() override
	{
		if (const char *skip = start_server_in_namespace(unshare, pid))
			GTEST_SKIP() << skip;
	}
	void TearDown() override
	{
		if (pid > 0)
			kill(pid, SIGKILL);
		kill_and_reap(unshare);
	}

	Child unshare; // its output is the server's
	pid_t pid = 0; // the server's pid out here
};

// Clients out here and the server in there share a lock only through pidfs;
// without, each text's mark alone tells its signals from the next client's
// and from strays.
TEST_F(OwnNamespace, AKilledSenderCostsOnlyItsText)
{
	std::string dead = random_text(rng, 20000, false), line;
	Child victim = start_client({std::to_string(pid), dead});
	ASSERT_TRUE(sending(victim));
	usleep(50000);
	kill(victim.pid, SIGKILL);
	wait_exit(victim);
	Child next = start_client({std::to_string(pid), "hello"});
	ASSERT_TRUE(read_line(unshare, line));
	EXPECT_TRUE(part_of(dead, line)) << "not a part of the dead text";
	EXPECT_TRUE(read_line(unshare, line) && line == "hello\n") << line;
	EXPECT_EQ(wait_exit(next), 0);
	EXPECT_TRUE(arrives_at(unshare, pid, "world"));
}

TEST_F(OwnNamespace, StraysDuringASendCostItNothing)
{
	std::string text = random_text(rng, 1000, false), line;
	Child client = start_client({std::to_string(pid), text});
	ASSERT_TRUE(sending(client));
	for (int i = 0; under_way(client, unshare); i++) {
		kill(pid, i % 2 == 0 ? SIGUSR2 : SIGUSR1);
		usleep(1000);
	}
	EXPECT_TRUE(read_bytes(unshare, text.size() + 1, line) && line == text + "\n") << "the text under way was altered";
	EXPECT_EQ(wait_exit(client), 0);
	EXPECT_TRUE(arrives_at(unshare, pid, "and the next"));
}

// Every sender out here shows as pid 0, one kill a signal: still one message.
TEST_F(OwnNamespace, TakesAMessageMadeByHand)
{
	for (int sig : encode("by hand", SIGUSR2))
		ASSERT_TRUE(send_taken(pid, sig));
	std::string line;
	EXPECT_TRUE(read_line(unshare, line) && line == "by hand\n") << line;
	EXPECT_TRUE(arrives_at(unshare, pid, "and a client's"));
}

class AsInit : public OwnNamespace, public testing::WithParamInterface<int> {};

// The kernel ignores what it would do by default with these, sent to a
// namespace's init: the server ends on them itself.
TEST_P(AsInit, EndsOnAnInterruptWithItsStatus)
{
	kill(pid, GetParam());
	int status = wait_exit(unshare, 5000);
	EXPECT_EQ(status, 128 + GetParam());
	if (status >= 0)
		pid = 0; // ended; otherwise it outlives unshare, and TearDown kills it
}

// The kernel ignores SIGPIPE sent to an init too: a server whose reader has
// gone ends itself as if by it, and its client says it did not print.
TEST_F(OwnNamespace, EndsAsByABrokenPipeWhenItsReaderHasGone)
{
	close(unshare.out);
	unshare.out = -1;
	Outcome r = finish(start_client({std::to_string(pid), "into the void"}, nullptr, true));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: process " + std::to_string(pid) + " exited before it printed the text\n");
	int status = wait_exit(unshare, 5000);
	EXPECT_EQ(status, 128 + SIGPIPE);
	if (status >= 0)
		pid = 0;
}

INSTANTIATE_TEST_SUITE_P(Signals, AsInit, testing::Values(SIGTERM, SIGINT, SIGHUP),
	[](const testing::TestParamInfo<int> &p) { return std::string(sigabbrev_np(p.param)); });
