// The arguments, and the targets a client refuses with a reason.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

struct Target {
	Child process;                          // a recorder where it can be; none for a pid that names nothing
	std::string pid;                        // what the client is given
	std::function<void()> prepare = nullptr; // how the client is run
};

struct TargetCase {
	const char *name;
	const char *reason; // what the client says on standard error; %d stands for the pid given
	// Starts the target; a reason to skip, or null.
	const char *(*make)(Target &t);
};

static void PrintTo(const TargetCase &c, std::ostream *os)
{
	*os << c.name;
}

static const char *no_process(Target &t)
{
	Child gone = start({"/bin/true"});
	t.pid = std::to_string(gone.pid);
	return wait_exit(gone) == 0 ? nullptr : "no process to reap";
}

static const char *other_user(Target &t)
{
	if (geteuid() != 0)
		return "running the client as another user needs root";
	t.prepare = [] {
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(126);
	};
	if (!allowed([&t] {
		    t.prepare();
		    return access(ZKX_CLIENT, X_OK) == 0;
	    }))
		return "another user cannot run the client from this tree";
	return start_recorder(t.process) ? nullptr : "no recorder";
}

// Its two threads and what they block, from the helper's line "PID: <pid> <tid>".
static bool start_threaded(Target &t, const char *mode, bool by_tid)
{
	t.process = start({ZKX_THREADED, mode});
	std::string line;
	int pid = 0, tid = 0;
	if (t.process.pid <= 0 || !read_line(t.process, line) || sscanf(line.c_str(), "PID: %d %d", &pid, &tid) != 2)
		return false;
	t.pid = std::to_string(by_tid ? tid : pid);
	return pid == t.process.pid;
}

static const char *thread_beside(Target &t)
{
	return start_threaded(t, "beside", false) ? nullptr : "no threaded process";
}

static const char *thread_id(Target &t)
{
	return start_threaded(t, "tid", true) ? nullptr : "no threaded process";
}

// Its groups push the signal lines past the status file's first page, where
// the client must still find that nothing catches or blocks them.
static const char *long_status(Target &t)
{
	if (geteuid() != 0)
		return "setting hundreds of groups needs root";
	t.process = start({"/bin/sleep", "60"}, [] {
		std::vector<gid_t> groups;
		for (gid_t g = 0; g < 601; g++)
			groups.push_back(100000 + g);
		if (setgroups(groups.size(), groups.data()) != 0)
			_exit(126);
	});
	for (int i = 0; t.process.pid > 0 && i < 1000; i++) {
		if (status_text(t.process.pid).find("\nShdPnd:") > 4096)
			return nullptr;
		usleep(1000);
	}
	return "no process with 601 groups";
}

// A shell that forks and forks: it blocks every signal for a moment around
// each fork, and would die of the first signal that came outside one.
static const char *fork_loop(Target &t)
{
	t.process = start({"/bin/sh", "-c", "while :; do /bin/true; done"});
	return t.process.pid > 0 ? nullptr : "no shell";
}

// The client in a PID namespace of its own that still sees its parent's /proc.
static const char *nested_namespace(Target &t)
{
	if (!allowed([] { return unshare(CLONE_NEWPID) == 0; }))
		return "no PID namespace can be made here";
	t.prepare = [] {
		if (unshare(CLONE_NEWPID) != 0)
			_exit(126);
		pid_t inner = fork();
		if (inner == 0)
			return; // the client, as process 1 of the new namespace
		int status;
		waitpid(inner, &status, 0);
		_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
	};
	return start_recorder(t.process) ? nullptr : "no recorder";
}

class Refused : public testing::TestWithParam<TargetCase> {};

TEST_P(Refused, WithAReasonAndNothingSent)
{
	Target t;
	if (const char *skip = GetParam().make(t))
		GTEST_SKIP() << skip;
	if (t.pid.empty())
		t.pid = std::to_string(t.process.pid);
	Outcome r = finish(start_client({t.pid, "hi"}, t.prepare, true));
	char reason[128];
	snprintf(reason, sizeof reason, GetParam().reason, atoi(t.pid.c_str()));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "Argument error !");
	EXPECT_EQ(r.err, reason);
	if (t.process.pid > 0) {
		EXPECT_TRUE(running(t.process)) << "the client's signals ended it";
		// Only a recorder takes anything; the others would have died of it.
		if (strcmp(GetParam().name, "another_user") == 0 || strcmp(GetParam().name, "nested_pid_namespace") == 0) {
			EXPECT_EQ(recorded(t.process), "");
		}
		kill_and_reap(t.process);
	}
}

static const TargetCase target_cases[] = {
	{"no_such_process", "client: no process %d\n", no_process},
	{"another_user", "client: not allowed to signal process %d\n", other_user},
	{"thread_beside_one_that_blocks", "client: process %d neither catches nor blocks SIGUSR1 and SIGUSR2\n",
		thread_beside},
	{"thread_id", "client: %d is a thread, not a process\n", thread_id},
	{"long_status", "client: process %d neither catches nor blocks SIGUSR1 and SIGUSR2\n", long_status},
	{"forking_shell", "client: process %d neither catches nor blocks SIGUSR1 and SIGUSR2\n", fork_loop},
	{"nested_pid_namespace", "client: no process %d\n", nested_namespace},
};

INSTANTIATE_TEST_SUITE_P(Targets, Refused, testing::ValuesIn(target_cases),
	[](const testing::TestParamInfo<TargetCase> &p) { return std::string(p.param.name); });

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
