// What goes over the wire and how it is paced, and what the status says of it.
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "client_fixture.hpp"
#include "extra/kernel.hpp"
#include "old_kernel.hpp"

struct WireCase {
	std::string text;
	const char *wire; // 2 for SIGUSR2, 1 for SIGUSR1
};

static void PrintTo(const WireCase &c, std::ostream *os)
{
	*os << testing::PrintToString(c.text);
}

class Wire : public testing::TestWithParam<WireCase> {};

TEST_P(Wire, IsStartThenEightSignalsPerByteThenZero)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder));
	Outcome r = finish(start_client({std::to_string(recorder.pid), GetParam().text}));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(recorded(recorder), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(Texts, Wire, testing::Values(
	WireCase{"A", "2" "12111112" "11111111"},
	WireCase{"", "2" "11111111"},
	WireCase{"\xe9\x01\xff", "2" "22212112" "11111112" "22222222" "11111111"}));

// The kernel's own answer: whether a pidfd can signal one thread (Linux 6.9).
static bool thread_flag(pid_t pid)
{
	int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
	bool flag = pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, zk_pidfd_signal_thread) == 0;
	if (pidfd >= 0)
		close(pidfd);
	return flag && !kernel_lacks("nothread");
}

// A receiver of one thread is sent every signal on that thread, where a
// stray kill cannot merge with them; one of several threads, to the process.
TEST(Client, SendsEachSignalByTheRouteItsReceiverNeeds)
{
	for (const char *mode : {"", "threaded"}) {
		Child recorder;
		ASSERT_TRUE(start_recorder(recorder, *mode == '\0' ? nullptr : mode));
		bool one = *mode == '\0';
		const char *route = one ? (thread_flag(recorder.pid) ? "pidfd_thread" : "rt_tgsigqueueinfo")
					: (kernel_lacks("nopidfd") ? "sigqueue" : "pidfd");
		Logged log;
		EXPECT_EQ(finish(log.start({std::to_string(recorder.pid), "ab"}, recorder.pid)).status, 0);
		std::vector<Kill> sent = log.signals();
		EXPECT_EQ(sent.size(), wire_of("ab").size());
		for (const Kill &k : sent)
			EXPECT_EQ(k.route, route) << (one ? "one thread" : "two threads");
		EXPECT_EQ(recorded(recorder), wire_of("ab"));
	}
}

TEST(Client, FailsWhenTheServerDiesWhileItWaits)
{
	Child holder;
	ASSERT_TRUE(start_recorder(holder, "hold"));
	Child client = start_client({std::to_string(holder.pid), "stuck"}, nullptr, true);
	// The start signal stays pending at the holder, so the client is waiting on it.
	bool started = await_pending(holder.pid, bit(SIGUSR2), true);
	kill(holder.pid, SIGKILL);
	EXPECT_TRUE(started) << "the client sent no start signal";
	Outcome r = finish(client);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: process " + std::to_string(holder.pid) + " exited before it took the text\n");
	kill_and_reap(holder);
}

TEST(Client, SendsNothingMoreOnceTheServerIsGone)
{
	Child server;
	ASSERT_TRUE(start_server(server));
	Logged log;
	Child client = log.start({std::to_string(server.pid), std::string(131071, 'x')}, server.pid);
	ASSERT_TRUE(sending(client));
	usleep(20000);
	kill_and_reap(server);
	EXPECT_EQ(wait_exit(client, 1000), 1) << "not a failure, or not within a second";
	// Signals only: where the kernel has no PIDFD_SIGNAL_THREAD, its check
	// with signal 0 fails too.
	size_t delivered = 0, failed = 0;
	for (const Kill &k : log.signals())
		(k.error == 0 ? delivered : failed)++;
	EXPECT_GT(delivered, 0u) << "the client had not begun";
	EXPECT_LE(failed, 1u) << "the client went on signalling a pid that names no process";
}

TEST_F(EndToEnd, RandomTextsOneAfterAnother)
{
	for (int i = 0; i < 12; i++)
		EXPECT_TRUE(arrives(random_text(rng, rng() % 2048, true)));
}

// A long text: the server's array doubles many times over.
TEST_F(EndToEnd, SixteenKiB)
{
	EXPECT_TRUE(arrives(random_text(rng, 16384, true)));
}

// Its groups fill the server's status past a page: the readiness check finds
// the signal lines there, and the text goes by the stat line as usual.
TEST_F(EndToEnd, ReachesAServerWithALongStatusFile)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "setting hundreds of groups needs root";
	kill_and_reap(server);
	server = start({ZKX_SERVER}, [] {
		std::vector<gid_t> groups;
		for (gid_t g = 0; g < 601; g++)
			groups.push_back(100000 + g);
		if (setgroups(groups.size(), groups.data()) != 0)
			_exit(126);
	});
	std::string line;
	ASSERT_TRUE(read_line(server, line)) << "no server with 601 groups";
	ASSERT_GT(status_text(server.pid).find("\nShdPnd:"), 4096u);
	EXPECT_TRUE(arrives(random_text(rng, 300, true)));
}

// A send that fails ends the text at once, with the reason; what came of it
// is cut to its whole bytes by the next text, which arrives whole.
TEST_F(EndToEnd, AFailedSendEndsTheTextWithItsReason)
{
	std::string text = "a text whose signals stop being allowed", pid = std::to_string(server.pid);
	Logged log;
	Outcome r = finish(log.start({pid, text}, server.pid, 20));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: cannot signal process " + pid + ": " + strerror(EPERM) + "\n");
	std::vector<Kill> calls = log.kills();
	ASSERT_GT(calls.size(), 20u);
	EXPECT_EQ(calls.size(), 21u) << "it went on after a failed send";
	EXPECT_NE(calls.back().error, 0);
	Child next = start_client({pid, "the next"});
	std::string cut, line;
	ASSERT_TRUE(read_line(server, cut));
	EXPECT_EQ(text.compare(0, cut.size() - 1, cut, 0, cut.size() - 1), 0) << "not a part of the text: " << cut;
	EXPECT_TRUE(read_line(server, line) && line == "the next\n") << line;
	EXPECT_EQ(wait_exit(next), 0);
}

// Its main thread blocks both and another takes them: only what goes to the
// whole process reaches it, paced by the status file; many groups push the
// lines a look needs past the first page.
class Threaded : public testing::TestWithParam<int> {};

TEST_P(Threaded, ProcessTakesEverySignalSentToIt)
{
	int groups = GetParam();
	if (groups > 0 && geteuid() != 0)
		GTEST_SKIP() << "setting hundreds of groups needs root";
	Child recorder = start({ZKX_RECORDER, "threaded"}, [groups] {
		std::vector<gid_t> list;
		for (gid_t g = 0; g < static_cast<gid_t>(groups); g++)
			list.push_back(100000 + g);
		if (groups > 0 && setgroups(list.size(), list.data()) != 0)
			_exit(126);
	});
	std::string line;
	ASSERT_TRUE(read_line(recorder, line)) << "no recorder";
	if (groups > 0) {
		ASSERT_GT(status_text(recorder.pid).find("\nShdPnd:"), 4096u);
	}
	std::string text = "a text for two threads";
	Outcome r = finish(start_client({std::to_string(recorder.pid), text}));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(recorded(recorder), wire_of(text));
}

INSTANTIATE_TEST_SUITE_P(Groups, Threaded, testing::Values(0, 601));

// It blocks both for good and reads them from a signalfd, with no handler:
// steadily blocked, it is sent the text.
TEST(Client, ReachesAReceiverThatOnlyBlocksTheSignals)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder, "signalfd"));
	Outcome r = finish(start_client({std::to_string(recorder.pid), "steady"}, nullptr, true));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(recorded(recorder), wire_of("steady"));
}

// Its main thread has exited and another takes the signals: it is not gone.
TEST(Client, ReachesAProcessWhoseMainThreadHasExited)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder, "leaderless"));
	for (int i = 0; i < 1000 && status_text(recorder.pid).find("\nState:\tZ") == std::string::npos; i++)
		usleep(1000);
	ASSERT_NE(status_text(recorder.pid).find("\nState:\tZ"), std::string::npos) << "its main thread did not exit";
	Outcome r = finish(start_client({std::to_string(recorder.pid), "to the rest"}, nullptr, true));
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(recorded(recorder), wire_of("to the rest"));
}

TEST_F(EndToEnd, AClientWaitingOnAStoppedServerSleeps)
{
	kill(server.pid, SIGSTOP);
	Child client = start_client({std::to_string(server.pid), "patience"});
	ASSERT_TRUE(await_pending(server.pid, bit(SIGUSR2), true)) << "the client sent no start signal";
	usleep(1500000);
	long before = status_number(client.pid, "voluntary_ctxt_switches");
	usleep(2000000);
	long woken = status_number(client.pid, "voluntary_ctxt_switches") - before;
	kill(server.pid, SIGCONT);
	// Naps of 64 ms: 31 in 2 s, and half as many again on a loaded machine.
	EXPECT_LT(woken, 48) << "it woke " << woken << " times in 2 s";
	EXPECT_EQ(wait_exit(client), 0);
	std::string line;
	EXPECT_TRUE(read_line(server, line) && line == "patience\n") << line;
}
