// The arguments, and what a client does with a target that is not yet, or no longer, ready.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

#include "client_fixture.hpp"

struct ArgumentCase {
	const char *name;
	std::vector<std::string> args; // "PID" stands for the recorder's process id
	const char *wire;              // what the recorder takes, or null for an error
	const char *said;              // the line on standard error
};

static void PrintTo(const ArgumentCase &c, std::ostream *os)
{
	*os << c.name;
}

static void put_pid(std::string &s, pid_t pid)
{
	for (size_t at; (at = s.find("PID")) != std::string::npos;)
		s.replace(at, 3, std::to_string(pid));
}

class Arguments : public testing::TestWithParam<ArgumentCase> {};

// Only the recorder can be signalled: a client that took "0" or "-1" for a
// pid would reach nothing, and the log still shows the attempt.
TEST_P(Arguments, AreCheckedBeforeAnySignal)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder));
	std::vector<std::string> args = GetParam().args;
	for (std::string &a : args)
		put_pid(a, recorder.pid);
	std::string said = GetParam().said;
	put_pid(said, recorder.pid);
	Logged log;
	pid_t pid = recorder.pid;
	Outcome r = finish(log.start(args, pid));
	std::string got = recorded(recorder);
	EXPECT_EQ(r.err, said);
	if (GetParam().wire != nullptr) {
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(got, GetParam().wire);
		for (const Kill &k : log.kills())
			EXPECT_EQ(k.pid, pid);
	} else {
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "Argument error !");
		EXPECT_EQ(got, "");
		EXPECT_EQ(log.kills().size(), 0u) << "the client signalled " << log.kills()[0].pid;
	}
}

static const char usage[] = "usage: client <server pid> <text>\n";

static const ArgumentCase argument_cases[] = {
	{"none", {}, nullptr, usage},
	{"one", {"PID"}, nullptr, usage},
	{"three", {"PID", "a", "b"}, nullptr, usage},
	{"swapped", {"hi", "PID"}, nullptr, "client: not a process id: \"hi\"\n"},
	{"letter_inside", {"12a4", "a"}, nullptr, "client: not a process id: \"12a4\"\n"},
	{"letter_after", {"PIDa", "a"}, nullptr, "client: not a process id: \"PIDa\"\n"},
	{"leading_space", {" PID", "a"}, nullptr, "client: not a process id: \" PID\"\n"},
	{"trailing_space", {"PID ", "a"}, nullptr, "client: not a process id: \"PID \"\n"},
	{"out_of_range", {"2147483648", "a"}, nullptr, "client: not a process id: \"2147483648\"\n"},
	{"far_out_of_range", {"99999999999", "a"}, nullptr, "client: not a process id: \"99999999999\"\n"},
	{"zero", {"0", "a"}, nullptr, "client: not a process id: \"0\"\n"},
	{"minus_one", {"-1", "a"}, nullptr, "client: not a process id: \"-1\"\n"},
	{"negative", {"-PID", "a"}, nullptr, "client: not a process id: \"-PID\"\n"},
	{"empty", {"", "a"}, nullptr, "client: not a process id: \"\"\n"},
	{"blank", {" ", "a"}, nullptr, "client: not a process id: \" \"\n"},
	{"lone_plus", {"+", "a"}, nullptr, "client: not a process id: \"+\"\n"},
	{"lone_minus", {"-", "a"}, nullptr, "client: not a process id: \"-\"\n"},
	{"plus_sign", {"+PID", "a"}, "2" "12211112" "11111111", ""},
	{"leading_zeros", {"00PID", "ok"}, "2" "12212222" "12212122" "11111111", ""},
	{"empty_text", {"PID", ""}, "2" "11111111", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::ValuesIn(argument_cases),
	[](const testing::TestParamInfo<ArgumentCase> &p) { return std::string(p.param.name); });

// Its only output is "Argument error !": a reader that has gone makes that a
// failure, not a death by SIGPIPE.
TEST(Client, FailsWithoutDyingWhenItsOutputHasNoReader)
{
	Child client = start_client({"x", "y"}, [] {
		int fds[2];
		if (pipe(fds) != 0 || dup2(fds[1], 1) != 1)
			_exit(126);
		close(fds[0]);
	});
	EXPECT_EQ(wait_exit(client), 1);
}

TEST(Client, RefusesAProcessThatTheSignalsWouldEnd)
{
	Child sleeper = start({"/bin/sleep", "60"});
	ASSERT_GT(sleeper.pid, 0);
	Outcome r = finish(start_client({std::to_string(sleeper.pid), "hi"}));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "Argument error !");
	EXPECT_TRUE(running(sleeper)) << "the client's signals ended it";
	kill_and_reap(sleeper);
}

// A client short of descriptors cannot look at its target: it refuses, and
// never sends unchecked. Which look fails first depends on the route.
TEST(Client, RefusesWhatItCannotLookAtForWantOfDescriptors)
{
	Child sleeper = start({"/bin/sleep", "60"});
	ASSERT_GT(sleeper.pid, 0);
	std::string pid = std::to_string(sleeper.pid);
	const std::string cannot = "client: cannot look at process " + pid + ": " + strerror(EMFILE) + "\n",
			  refused = "client: process " + pid + " neither catches nor blocks SIGUSR1 and SIGUSR2\n";
	for (rlim_t limit : {rlim_t{4}, rlim_t{5}}) {
		Outcome r = finish(start_client({pid, "hi"}, [limit] {
			// The sanitizer's leak checker needs descriptors of its own.
			setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
			struct rlimit few = {limit, limit};
			close_range(3, ~0U, 0); // whatever the runner left open
			setrlimit(RLIMIT_NOFILE, &few);
		}, true));
		EXPECT_EQ(r.status, 1) << limit << " descriptors";
		EXPECT_EQ(r.out, "Argument error !");
		EXPECT_TRUE(r.err == cannot || r.err == refused) << limit << " descriptors: " << r.err;
		ASSERT_TRUE(running(sleeper)) << "a client with " << limit << " descriptors ended it";
	}
	kill_and_reap(sleeper);
}

// The pid exists before the server has installed its handler: here 50 and
// 500 ms before, as on a loaded machine, with nothing yet to catch the
// signals. The client gives it about a second.
TEST(Client, ReachesAServerStartedAMomentBefore)
{
	for (int ms : {50, 500}) {
		Child server = start({ZKX_SERVER}, [ms] { usleep(static_cast<useconds_t>(ms) * 1000); });
		Outcome r = finish(start_client({std::to_string(server.pid), "hi"}));
		EXPECT_EQ(r.status, 0);
		std::string line;
		EXPECT_TRUE(read_line(server, line) && line == "PID: " + std::to_string(server.pid) + "\n") << line;
		EXPECT_TRUE(read_line(server, line) && line == "hi\n") << line;
		kill_and_reap(server);
	}
}
