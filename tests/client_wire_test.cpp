// What goes over the wire and how it is paced, and what the status says of it.
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client_fixture.hpp"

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
	size_t delivered = 0, failed = 0;
	for (const Kill &k : log.kills())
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

// Status 0 says the server has handled the text: here it prints slowly, a
// few milliseconds a byte, and the line is out when the client has exited.
TEST(Handled, StatusZeroOnceTheServerHasPrintedTheText)
{
	Child server = start({ZKX_SERVER}, [] { inject("ZKX_FAULT_WRITE_US", "3000"); });
	std::string line;
	ASSERT_TRUE(read_line(server, line));
	Child client = start_client({std::to_string(server.pid), "printed"});
	EXPECT_EQ(wait_exit(client), 0);
	EXPECT_TRUE(read_line(server, line, 0) && line == "printed\n") << "the client exited before the line was out";
	kill_and_reap(server);
}

// The server holds signals back until its PID line is out: a client that
// starts as soon as the handler is in cannot land a text inside it.
TEST(Handled, ThePidLineIsWholeWhenAClientSendsAtOnce)
{
	Child server = start({ZKX_SERVER}, [] { inject("ZKX_FAULT_WRITE_US", "20000"); });
	ASSERT_TRUE(await_mask(server.pid, "SigCgt", bit(SIGUSR1) | bit(SIGUSR2), true));
	Child client = start_client({std::to_string(server.pid), "hi"});
	std::string line;
	EXPECT_TRUE(read_line(server, line) && line == "PID: " + std::to_string(server.pid) + "\n") << line;
	EXPECT_TRUE(read_line(server, line) && line == "hi\n") << line;
	EXPECT_EQ(wait_exit(client), 0);
	kill_and_reap(server);
}

// The server's output is a pipe that was full before it printed its PID line:
// it holds the signals back while it waits to print. The client waits too,
// and once the text has filled the pipe again, it waits for the server to
// print the rest, not for a mask seen while the server held them back.
TEST(Handled, AServerWhoseOutputStalledBeforeTheTextKeepsItsClientWaiting)
{
	int fds[2];
	ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
	ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
	std::mt19937 rng(3);
	std::string fill(4096, '.'), text = random_text(rng, 6000, false), got;
	ASSERT_EQ(write(fds[1], fill.data(), fill.size()), 4096);
	Child server = start({ZKX_SERVER}, [&] { dup2(fds[1], 1); });
	close(fds[1]);
	Child client = start_client({std::to_string(server.pid), text}, nullptr, true);
	usleep(1200000); // longer than any sample of the server's mask is watched
	Child reader;
	reader.out = fds[0];
	ASSERT_TRUE(read_bytes(reader, fill.size(), got));
	std::string line;
	ASSERT_TRUE(read_line(reader, line) && line == "PID: " + std::to_string(server.pid) + "\n") << line;
	// The text fills the pipe again; the server waits to print the rest.
	for (int i = 0; i < scaled(10000); i++) {
		int queued = 0;
		if (ioctl(fds[0], FIONREAD, &queued) == 0 && queued == 4096)
			break;
		usleep(1000);
	}
	usleep(300000);
	EXPECT_TRUE(running(client)) << "the client exited before the server had printed the text";
	ASSERT_TRUE(read_bytes(reader, text.size() + 1, got));
	EXPECT_TRUE(got == text + "\n") << "the text arrived altered";
	Outcome r = finish(client);
	EXPECT_EQ(r.status, 0);
	// On a slow machine it may also have waited a second for the print.
	const std::string waiting = "client: waiting for process " + std::to_string(server.pid);
	EXPECT_TRUE(r.err == waiting + " to take the text\n" ||
		r.err == waiting + " to take the text\n" + waiting + " to print the text\n") << r.err;
	close(fds[0]);
	kill_and_reap(server);
}

// A tracer holds the last signal in a signal-delivery stop: taken from the
// pending set, its handler not yet run. The client waits, whatever the
// receiver's state shows.
TEST(Handled, AReceiverWhoseTracerHoldsTheLastSignalKeepsItsClientWaiting)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder, "handler"));
	if (ptrace(PTRACE_SEIZE, recorder.pid, 0, 0) != 0)
		GTEST_SKIP() << "tracing is not allowed here: " << strerror(errno);
	std::string text = "traced", got;
	size_t signals = 1 + 8 * (text.size() + 1);
	Child client = start_client({std::to_string(recorder.pid), text});
	for (size_t n = 1; n <= signals; n++) {
		int status;
		ASSERT_EQ(waitpid(recorder.pid, &status, __WALL), recorder.pid);
		ASSERT_TRUE(WIFSTOPPED(status));
		if (n == signals) {
			usleep(300000);
			EXPECT_TRUE(running(client)) << "the client exited while its last signal was held";
		}
		ptrace(PTRACE_CONT, recorder.pid, 0, WSTOPSIG(status));
	}
	EXPECT_EQ(wait_exit(client), 0);
	EXPECT_TRUE(read_bytes(recorder, signals, got) && got == wire_of(text)) << got;
	kill_and_reap(recorder);
}

// A receiver that takes the text with sigwaitinfo and keeps the signals
// blocked for a while (a harness that waits for its sender) has not
// handled it: the client says so after a second, and ends once it unblocks.
TEST(Handled, AReceiverThatHoldsTheSignalsBackIsWaitedForWithAWord)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder, "linger"));
	std::string pid = std::to_string(recorder.pid);
	Outcome r = finish(start_client({pid, "hi"}, nullptr, true));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "client: waiting for process " + pid + " to print the text\n");
	EXPECT_EQ(recorded(recorder), wire_of("hi"));
}

// The server dies of SIGPIPE as it prints: the text went nowhere.
TEST(Handled, AServerWhoseReaderHasGoneFailsTheText)
{
	Child server;
	ASSERT_TRUE(start_server(server));
	close(server.out);
	server.out = -1;
	Outcome r = finish(start_client({std::to_string(server.pid), "into the void"}, nullptr, true));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "client: process " + std::to_string(server.pid) + " exited before it printed the text\n");
	kill_and_reap(server);
}

// Its output a full device, or closed: its own descriptors stay off 0 to 2,
// so a write to 1 fails as it should rather than reach one of them.
class CannotPrint : public testing::TestWithParam<int> {};

TEST_P(CannotPrint, SaysWhyAndGoesOn)
{
	int error = GetParam();
	Child server = start(
		{ZKX_SERVER},
		[error] {
			int full = open("/dev/full", O_WRONLY);
			if (error == EBADF ? close(1) != 0 : full < 0 || dup2(full, 1) != 1)
				_exit(126);
		},
		true);
	std::string line, pid = std::to_string(server.pid);
	const std::string why = strerror(error);
	EXPECT_TRUE(read_line(server.err, line) && line == "server: cannot print its PID: " + why + "\n") << line;
	for (const char *text : {"one", "two"}) {
		Child client = start_client({pid, text});
		EXPECT_EQ(wait_exit(client), 0);
		EXPECT_TRUE(read_line(server.err, line) && line == "server: cannot print a message: " + why + "\n") << line;
	}
	EXPECT_TRUE(running(server));
	kill_and_reap(server);
}

INSTANTIATE_TEST_SUITE_P(Output, CannotPrint, testing::Values(ENOSPC, EBADF),
	[](const testing::TestParamInfo<int> &p) { return std::string(strerrorname_np(p.param)); });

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
