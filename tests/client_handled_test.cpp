// What status 0 means: the server has taken every signal and printed the
// text, whatever stands in the way of its output, and whoever holds it back.
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client_fixture.hpp"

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
