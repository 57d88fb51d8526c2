#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child.hpp"
#include "procfs.hpp"
#include "wire.hpp"

static bool start_recorder(Child &recorder, const char *mode = nullptr)
{
	std::vector<std::string> argv{ZKX_RECORDER};
	if (mode != nullptr)
		argv.push_back(mode);
	recorder = start(argv);
	std::string line;
	return recorder.pid > 0 && read_line(recorder, line) &&
		line == "PID: " + std::to_string(recorder.pid) + "\n";
}

// Every signal the recorder took, as 1s and 2s: SIGTERM comes after whatever is still pending.
static std::string recorded(Child &recorder)
{
	kill(recorder.pid, SIGTERM);
	std::string all;
	drain(recorder, all, 10000);
	wait_exit(recorder);
	return all;
}

static Child start_client(const std::vector<std::string> &args, const std::function<void()> &prepare = nullptr,
	bool errors = false)
{
	std::vector<std::string> argv{ZKX_CLIENT};
	argv.insert(argv.end(), args.begin(), args.end());
	return start(argv, prepare, errors);
}

// A kill() the client made, as the preloaded logger saw it.
struct Kill {
	int pid, sig, error;
};

// Runs the client with its kill() calls logged; only `to` is really signalled.
struct Logged {
	std::string path = testing::TempDir() + "kills-" + std::to_string(getpid());

	Logged() { remove(path.c_str()); }
	~Logged() { remove(path.c_str()); }

	Child start(const std::vector<std::string> &args, pid_t to) const
	{
		return start_client(args, [this, to] {
			setenv("LD_PRELOAD", ZKX_KILL_LOG_LIB, 1);
			setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
			setenv("ZKX_KILL_LOG", path.c_str(), 1);
			setenv("ZKX_KILL_TO", std::to_string(to).c_str(), 1);
		});
	}

	std::vector<Kill> kills() const
	{
		std::vector<Kill> all;
		std::ifstream in(path);
		for (Kill k; in >> k.pid >> k.sig >> k.error;)
			all.push_back(k);
		return all;
	}
};

struct Outcome {
	int status;
	std::string out, err; // err only where the client was started with errors
};

static Outcome finish(Child c)
{
	std::string out, err;
	drain(c, out, 10000);
	if (c.err >= 0)
		drain(c.err, err, 10000);
	return {wait_exit(c), out, err};
}

struct ArgumentCase {
	const char *name;
	std::vector<std::string> args; // "PID" stands for the recorder's process id
	const char *wire;              // what the recorder takes, or null for an error
};

static void PrintTo(const ArgumentCase &c, std::ostream *os)
{
	*os << c.name;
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
		for (size_t at; (at = a.find("PID")) != std::string::npos;)
			a.replace(at, 3, std::to_string(recorder.pid));
	Logged log;
	pid_t pid = recorder.pid;
	Outcome r = finish(log.start(args, pid));
	std::string got = recorded(recorder);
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

static const ArgumentCase argument_cases[] = {
	{"none", {}, nullptr},
	{"one", {"PID"}, nullptr},
	{"three", {"PID", "a", "b"}, nullptr},
	{"letter_inside", {"12a4", "a"}, nullptr},
	{"letter_after", {"PIDa", "a"}, nullptr},
	{"leading_space", {" PID", "a"}, nullptr},
	{"trailing_space", {"PID ", "a"}, nullptr},
	{"out_of_range", {"2147483648", "a"}, nullptr},
	{"zero", {"0", "a"}, nullptr},
	{"minus_one", {"-1", "a"}, nullptr},
	{"negative", {"-PID", "a"}, nullptr},
	{"empty", {"", "a"}, nullptr},
	{"lone_plus", {"+", "a"}, nullptr},
	{"lone_minus", {"-", "a"}, nullptr},
	{"plus_sign", {"+PID", "a"}, "2" "12211112" "11111111"},
	{"leading_zeros", {"00PID", "ok"}, "2" "12212222" "12212122" "11111111"},
	{"empty_text", {"PID", ""}, "2" "11111111"},
};

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::ValuesIn(argument_cases));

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

static unsigned long long bit(int sig)
{
	return 1ULL << (sig - 1);
}

// Waits until the client catches SIGINT: it is about to send its start signal.
static bool sending(const Child &client)
{
	return await_mask(client.pid, "SigCgt", bit(SIGINT), true);
}

// Left unreaped, the holder is a zombie: its pid still takes signals.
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

// A process the client must not send to: it stays alive and takes nothing.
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

// Whether a child may do this here (root, and a kernel that lets it).
static bool allowed(const std::function<bool()> &what)
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(what() ? 0 : 1);
	int status;
	return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
	{"nested_pid_namespace", "client: no process %d\n", nested_namespace},
};

INSTANTIATE_TEST_SUITE_P(Targets, Refused, testing::ValuesIn(target_cases),
	[](const testing::TestParamInfo<TargetCase> &info) { return std::string(info.param.name); });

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

// The pid exists before the server has installed its handler: here 50 ms
// before, as on a loaded machine, with nothing yet to catch the signals.
TEST(Client, ReachesAServerStartedAMomentBefore)
{
	for (int i = 0; i < 3; i++) {
		Child server = start({ZKX_SERVER}, [] { usleep(50000); });
		Outcome r = finish(start_client({std::to_string(server.pid), "hi"}));
		EXPECT_EQ(r.status, 0);
		std::string line;
		EXPECT_TRUE(read_line(server, line) && line == "PID: " + std::to_string(server.pid) + "\n") << line;
		EXPECT_TRUE(read_line(server, line) && line == "hi\n") << line;
		kill_and_reap(server);
	}
}

class EndToEnd : public testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(start_server(server)); }
	void TearDown() override { kill_and_reap(server); }

	// Sends text with a client of its own; the server must print it whole on a line.
	testing::AssertionResult arrives(const std::string &text, const std::function<void()> &prepare = nullptr)
	{
		Child client = start_client({std::to_string(server.pid), text}, prepare);
		// Read first: the client waits until the server has printed it all.
		std::string line;
		bool came = read_bytes(server, text.size() + 1, line);
		int status = wait_exit(client, 60000);
		if (!came)
			return testing::AssertionFailure() << "nothing came of " << text.size() << " bytes, client status " << status;
		if (line != text + "\n")
			return testing::AssertionFailure() << text.size() << " bytes arrived altered";
		if (status != 0)
			return testing::AssertionFailure() << "the client exited with " << status;
		return testing::AssertionSuccess();
	}

	// The next n lines the server prints, in any order; fewer if it stops.
	std::multiset<std::string> next_lines(size_t n)
	{
		std::multiset<std::string> got;
		for (std::string line; got.size() < n && read_line(server, line);)
			got.insert(line);
		return got;
	}

	Child server;
	std::mt19937 rng{20261222};
};

TEST_F(EndToEnd, RandomTextsOneAfterAnother)
{
	for (int i = 0; i < 12; i++)
		EXPECT_TRUE(arrives(random_text(rng, rng() % 2048, true)));
}

TEST_F(EndToEnd, SixtyFourKiB)
{
	EXPECT_TRUE(arrives(random_text(rng, 65536, true)));
}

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

// Its groups fill the server's status past a page, pushing the signal lines on.
TEST_F(EndToEnd, PacesAServerWithALongStatusFile)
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
	EXPECT_TRUE(arrives(random_text(rng, 3000, true)));
}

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
	[](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(EndToEnd, ASecondInterruptEndsAClientWhoseServerIsStopped)
{
	kill(server.pid, SIGSTOP);
	Child client = start_client({std::to_string(server.pid), "stuck"});
	ASSERT_TRUE(sending(client));
	kill(client.pid, SIGINT);
	usleep(100000);
	EXPECT_TRUE(running(client)) << "the first interrupt did not let the text end";
	kill(client.pid, SIGINT);
	EXPECT_EQ(wait_exit(client), 128 + SIGINT);
	kill(server.pid, SIGCONT);
}

// A client that dies mid-text costs that text alone: the clients waiting
// their turn, and those after them, arrive whole.
class KilledSender : public EndToEnd, public testing::WithParamInterface<int> {};

TEST_P(KilledSender, CostsOnlyItsOwnText)
{
	std::string dead = random_text(rng, 20000, false), pid = std::to_string(server.pid);
	Child victim = start_client({pid, dead}, [] {
		struct rlimit none = {0, 0};
		setrlimit(RLIMIT_CORE, &none);
	});
	ASSERT_TRUE(sending(victim));
	std::multiset<std::string> sent, got;
	std::vector<Child> waiting;
	for (size_t size : {30, 300}) {
		std::string text = random_text(rng, size, false);
		sent.insert(text + "\n");
		waiting.push_back(start_client({pid, text}));
	}
	usleep(50000);
	kill(victim.pid, GetParam());
	EXPECT_EQ(wait_exit(victim), 128 + GetParam());
	for (Child &c : waiting)
		EXPECT_EQ(wait_exit(c, 60000), 0);
	std::string line;
	ASSERT_TRUE(read_line(server, line));
	if (sent.count(line) == 0) {
		EXPECT_EQ(dead.compare(0, line.size() - 1, line, 0, line.size() - 1), 0) << "not a part of the dead text";
		ASSERT_TRUE(read_line(server, line));
	}
	got.insert(line);
	ASSERT_TRUE(read_line(server, line));
	got.insert(line);
	EXPECT_TRUE(got == sent) << "a later text arrived altered";
	EXPECT_TRUE(arrives("and the next"));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledSender, testing::Values(SIGKILL, SIGQUIT),
	[](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

struct StrayCase {
	const char *name;
	std::vector<int> sigs;
};

static void PrintTo(const StrayCase &c, std::ostream *os)
{
	*os << c.name;
}

// Signals from a live process that is not a client (this test) open a
// message; the next client's text ends it, and nothing of it is printed.
class Strays : public EndToEnd, public testing::WithParamInterface<StrayCase> {};

TEST_P(Strays, BeforeTextsCostThemNothing)
{
	for (int sig : GetParam().sigs)
		ASSERT_TRUE(send_taken(server.pid, sig));
	EXPECT_TRUE(arrives("first text"));
	EXPECT_TRUE(arrives("second text"));
}

// Eight and one: a whole byte is no reason to print a stray message.
static std::vector<int> a_byte_and_a_bit()
{
	std::vector<int> sigs = encode("x", SIGUSR2);
	sigs.resize(1 + 8 + 1);
	return sigs;
}

INSTANTIATE_TEST_SUITE_P(Table, Strays, testing::Values(
	StrayCase{"usr1", {SIGUSR1}},
	StrayCase{"usr2", {SIGUSR2}},
	StrayCase{"several", {SIGUSR2, SIGUSR1, SIGUSR1}},
	StrayCase{"a_whole_byte", a_byte_and_a_bit()},
	StrayCase{"nine_of_a_kind", std::vector<int>(9, SIGUSR1)},
	StrayCase{"seventeen_of_a_kind", std::vector<int>(17, SIGUSR1)}),
	[](const testing::TestParamInfo<StrayCase> &info) { return std::string(info.param.name); });

// Sent to the whole process, they never merge with the client's signals to
// its thread, and are dropped.
TEST_F(EndToEnd, StraysDuringASendCostItNothing)
{
	std::string text = random_text(rng, 3000, false), line;
	Child client = start_client({std::to_string(server.pid), text});
	ASSERT_TRUE(sending(client));
	for (int i = 0; i < 20; i++) {
		kill(server.pid, i % 2 == 0 ? SIGUSR2 : SIGUSR1);
		usleep(5000);
	}
	EXPECT_EQ(wait_exit(client, 60000), 0);
	ASSERT_TRUE(read_bytes(server, text.size() + 1, line));
	EXPECT_TRUE(line == text + "\n") << "the text under way was altered";
	EXPECT_TRUE(arrives("and the next"));
}

// The recorder's record of a text: 2 for SIGUSR2, 1 for SIGUSR1.
static std::string wire_of(const std::string &text)
{
	std::string wire;
	for (int sig : encode(text, SIGUSR2))
		wire += sig == SIGUSR1 ? '1' : '2';
	return wire;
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

// A container that mounts a /proc of its own sees the server's status as
// another inode; the clients must take turns all the same.
TEST_F(EndToEnd, ClientsThroughTwoProcMountsTakeTurns)
{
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

TEST(Client, AnInterruptedClientEndsWhenItsServerTakesNothing)
{
	Child holder;
	ASSERT_TRUE(start_recorder(holder, "hold"));
	Child client = start_client({std::to_string(holder.pid), "stuck"});
	ASSERT_TRUE(await_pending(holder.pid, bit(SIGUSR2), true)) << "the client sent no start signal";
	kill(client.pid, SIGINT);
	EXPECT_EQ(wait_exit(client, 5000), 128 + SIGINT);
	kill_and_reap(holder);
}

// Its looks grow far apart, and it sends the rest once the server goes on.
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
	EXPECT_LT(woken, 100) << "it woke " << woken << " times in 2 s";
	EXPECT_EQ(wait_exit(client), 0);
	std::string line;
	EXPECT_TRUE(read_line(server, line) && line == "patience\n") << line;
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
