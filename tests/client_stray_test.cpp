// A killed sender or a stray costs at most the text under way, in any PID namespace.
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "client_fixture.hpp"

// A client that dies mid-text costs that text alone: its whole bytes are
// printed on a line of their own, and the clients waiting their turn, and
// those after them, arrive whole.
class KilledSender : public EndToEnd, public testing::WithParamInterface<int> {};

TEST_P(KilledSender, CostsOnlyItsOwnText)
{
	std::string dead = random_text(rng, 20000, false), pid = std::to_string(server.pid);
	Child victim = start_client({pid, dead}, [] {
		struct rlimit none = {0, 0};
		setrlimit(RLIMIT_CORE, &none);
	});
	ASSERT_TRUE(sending(victim));
	std::multiset<std::string> sent;
	std::vector<Child> waiting;
	for (size_t size : {size_t{30}, size_t{300}}) {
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
	EXPECT_GT(line.size(), 1u) << "nothing of the dead text was printed";
	EXPECT_TRUE(part_of(dead, line)) << "not a part of the dead text";
	EXPECT_TRUE(next_lines(2) == sent) << "a later text arrived altered";
	EXPECT_TRUE(arrives("and the next"));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledSender, testing::Values(SIGKILL, SIGQUIT),
	[](const testing::TestParamInfo<int> &p) { return std::string(sigabbrev_np(p.param)); });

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
	[](const testing::TestParamInfo<StrayCase> &p) { return std::string(p.param.name); });

// Sent to the whole process, they never merge with the client's signals to
// its thread, and are dropped.
TEST_F(EndToEnd, StraysDuringASendCostItNothing)
{
	std::string text = random_text(rng, 2000, false), line;
	Child client = start_client({std::to_string(server.pid), text});
	ASSERT_TRUE(sending(client));
	for (int i = 0; under_way(client, server); i++) {
		kill(server.pid, i % 2 == 0 ? SIGUSR2 : SIGUSR1);
		usleep(5000);
	}
	EXPECT_TRUE(read_bytes(server, text.size() + 1, line) && line == text + "\n") << "the text under way was altered";
	EXPECT_EQ(wait_exit(client), 0);
	EXPECT_TRUE(arrives("and the next"));
}

// A sender killed with its start signal pending at a stopped server: the
// next client looks before its own start signal, which would merge into it.
TEST_F(EndToEnd, AStartSignalLeftPendingTakesNothingFromTheNextText)
{
	std::string pid = std::to_string(server.pid), line;
	kill(server.pid, SIGSTOP);
	Child victim = start_client({pid, "never sent"});
	ASSERT_TRUE(await_pending(server.pid, bit(SIGUSR2), true)) << "no start signal";
	kill(victim.pid, SIGKILL);
	wait_exit(victim);
	Child next = start_client({pid, "the next"});
	ASSERT_TRUE(sending(next));
	usleep(50000); // time enough for a start signal that does not look first
	kill(server.pid, SIGCONT);
	EXPECT_TRUE(read_line(server, line) && line == "the next\n") << line;
	EXPECT_EQ(wait_exit(next), 0);
}

// Where the kernel queues no more signals for the server's user
// (RLIMIT_SIGPENDING), a client's signal comes bare, without its mark or its
// pid: in the first PID namespace only such a signal shows no sender, and it
// is not a stray. A limit of one leaves bare every signal sent while another
// is pending.
TEST_F(EndToEnd, SignalsBareForTheQueueLimitStayInTheirText)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a user of its own for the server's queued signals needs root";
	auto as_nobody = [] {
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(126);
	};
	if (!allowed([&] {
		    as_nobody();
		    return access(ZKX_SERVER, X_OK) == 0;
	    }))
		GTEST_SKIP() << "another user cannot run the server from this tree";
	kill_and_reap(server);
	server = start({ZKX_SERVER}, [&] {
		struct rlimit one = {1, 1};
		if (setrlimit(RLIMIT_SIGPENDING, &one) != 0)
			_exit(126);
		as_nobody();
	});
	std::string line;
	ASSERT_TRUE(read_line(server, line));
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(arrives(random_text(rng, 500, false)));
}

struct MergingCase {
	const char *name;
	const char *threads; // how the server runs: one thread, or a second beside
	bool directed;       // strays go to the server's thread by tgkill, not to the process
};

static void PrintTo(const MergingCase &c, std::ostream *os)
{
	*os << c.name;
}

// Strays that land where the client's signals wait can merge with one of
// them: the kernel keeps one signal of a kind pending. That costs the text
// under way, never a later one.
class MergingStrays : public EndToEnd, public testing::WithParamInterface<MergingCase> {};

TEST_P(MergingStrays, CostAtMostTheTextUnderWay)
{
	const char *threads = GetParam().threads;
	kill_and_reap(server);
	server = start({ZKX_SERVER}, [threads] { inject("ZKX_FAULT_THREADS", threads); });
	std::string line, pid = std::to_string(server.pid), text = random_text(rng, 1000, false);
	ASSERT_TRUE(read_line(server, line));
	ASSERT_EQ(status_number(server.pid, "Threads"), atol(threads));
	Child client = start_client({pid, text});
	ASSERT_TRUE(sending(client));
	for (int i = 0; under_way(client, server); i++) {
		int sig = i % 2 == 0 ? SIGUSR2 : SIGUSR1;
		GetParam().directed ? tgkill(server.pid, server.pid, sig) : kill(server.pid, sig);
		usleep(1000);
	}
	wait_exit(client);
	Child next = start_client({pid, "the next"});
	bool whole = false;
	while (!whole && read_line(server, line))
		whole = line == "the next\n";
	EXPECT_TRUE(whole) << "the next text did not arrive whole";
	EXPECT_EQ(wait_exit(next), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MergingStrays, testing::Values(
	MergingCase{"thread_directed", "1", true},
	MergingCase{"two_threads", "2", false}),
	[](const testing::TestParamInfo<MergingCase> &p) { return std::string(p.param.name); });
