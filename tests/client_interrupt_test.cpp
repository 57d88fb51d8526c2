// Interrupts end the text cleanly, then the client.
#include <csignal>
#include <cstring>

#include <unistd.h>

#include "client_fixture.hpp"

class Interrupt : public EndToEnd, public testing::WithParamInterface<int> {};

// The first interrupt ends the text where it is; the next one arrives whole.
TEST_P(Interrupt, EndsTheTextOnALineOfItsOwn)
{
	std::string text(60000, 'x');
	Child client = start_client({std::to_string(server.pid), text});
	ASSERT_TRUE(sending(client));
	usleep(20000);
	kill(client.pid, GetParam());
	EXPECT_EQ(wait_exit(client), 128 + GetParam()) << "not ended by its signal";
	std::string line;
	ASSERT_TRUE(read_line(server, line)) << "the partial text was not ended";
	EXPECT_LT(line.size(), text.size() + 1);
	EXPECT_EQ(line, std::string(line.size() - 1, 'x') + "\n");
	EXPECT_TRUE(arrives("hello"));
	EXPECT_TRUE(arrives("world"));
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::Values(SIGINT, SIGTERM, SIGHUP),
	[](const testing::TestParamInfo<int> &p) { return std::string(sigabbrev_np(p.param)); });

// The first interrupt would end the client a second later, by its own
// signal; the second ends it at once, by the second's. "At once" is bounded
// well short of the second that an interrupt re-armed would take.
TEST_F(EndToEnd, ASecondInterruptEndsAClientWhoseServerIsStopped)
{
	kill(server.pid, SIGSTOP);
	Child client = start_client({std::to_string(server.pid), "stuck"});
	ASSERT_TRUE(sending(client));
	kill(client.pid, SIGINT);
	usleep(100000);
	EXPECT_TRUE(running(client)) << "the first interrupt did not let the text end";
	kill(client.pid, SIGTERM);
	EXPECT_EQ(wait_exit(client, 700), 128 + SIGTERM) << "not ended at once by the second interrupt";
	kill(server.pid, SIGCONT);
}

// Within a second of the interrupt, as the README says; with a margin.
TEST(Client, AnInterruptedClientEndsWhenItsServerTakesNothing)
{
	Child holder;
	ASSERT_TRUE(start_recorder(holder, "hold"));
	Child client = start_client({std::to_string(holder.pid), "stuck"});
	ASSERT_TRUE(await_pending(holder.pid, bit(SIGUSR2), true)) << "the client sent no start signal";
	kill(client.pid, SIGINT);
	EXPECT_EQ(wait_exit(client, 2000), 128 + SIGINT);
	kill_and_reap(holder);
}

// What was ignored when the client started (nohup, a background job) stays
// ignored: the text goes on whole.
TEST_F(EndToEnd, AnInterruptIgnoredAtStartStaysIgnored)
{
	kill(server.pid, SIGSTOP);
	Child client = start_client({std::to_string(server.pid), "not interrupted"}, [] { signal(SIGINT, SIG_IGN); });
	ASSERT_TRUE(await_mask(client.pid, "SigCgt", bit(SIGTERM), true)) << "it catches no interrupt";
	kill(client.pid, SIGINT);
	kill(server.pid, SIGCONT);
	std::string line;
	EXPECT_TRUE(read_line(server, line) && line == "not interrupted\n") << line;
	EXPECT_EQ(wait_exit(client), 0);
}
