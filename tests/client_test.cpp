#include <csignal>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "proc.hpp"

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
	std::string all = read_all(recorder);
	wait_exit(recorder);
	return all;
}

static std::string wire(const std::string &text)
{
	std::string out;
	for (int sig : encode(text, SIGUSR2))
		out += sig == SIGUSR1 ? '1' : '2';
	return out;
}

struct Outcome {
	int status;
	std::string out;
};

static Outcome run_client(const std::vector<std::string> &args)
{
	std::vector<std::string> argv{ZKX_CLIENT};
	argv.insert(argv.end(), args.begin(), args.end());
	Child c = start(argv);
	std::string out = read_all(c);
	return {wait_exit(c), out};
}

struct ArgumentCase {
	const char *name;
	std::vector<std::string> args; // "PID" stands for the recorder's process id
	bool accepted;
};

static void PrintTo(const ArgumentCase &c, std::ostream *os)
{
	*os << c.name;
}

class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreCheckedBeforeAnySignal)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder));
	std::string pid = std::to_string(recorder.pid);
	std::vector<std::string> args = GetParam().args;
	for (std::string &a : args)
		for (size_t at; (at = a.find("PID")) != std::string::npos;)
			a.replace(at, 3, pid);
	Outcome r = run_client(args);
	std::string got = recorded(recorder);
	if (GetParam().accepted) {
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(got, wire(args[1]));
	} else {
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "Argument error !");
		EXPECT_EQ(got, "");
	}
}

static const ArgumentCase argument_cases[] = {
	{"none", {}, false},
	{"one", {"PID"}, false},
	{"three", {"PID", "a", "b"}, false},
	{"letter_inside", {"12a4", "a"}, false},
	{"letter_after", {"PIDa", "a"}, false},
	{"leading_space", {" PID", "a"}, false},
	{"trailing_space", {"PID ", "a"}, false},
	{"out_of_range", {"2147483648", "a"}, false},
	{"zero", {"0", "a"}, false},
	{"minus_one", {"-1", "a"}, false},
	{"negative", {"-PID", "a"}, false},
	{"empty", {"", "a"}, false},
	{"lone_plus", {"+", "a"}, false},
	{"lone_minus", {"-", "a"}, false},
	{"plus_sign", {"+PID", "a"}, true},
	{"leading_zeros", {"00PID", "ok"}, true},
	{"empty_text", {"PID", ""}, true},
};

INSTANTIATE_TEST_SUITE_P(Table, Arguments, testing::ValuesIn(argument_cases));

class Wire : public testing::TestWithParam<std::string> {};

TEST_P(Wire, IsStartThenEightSignalsPerByteThenZero)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder));
	Outcome r = run_client({std::to_string(recorder.pid), GetParam()});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(recorded(recorder), wire(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Texts, Wire, testing::Values(std::string("A"), std::string(""), std::string("\xe9\x01\xff")));

TEST(Wire, TextALiterally)
{
	Child recorder;
	ASSERT_TRUE(start_recorder(recorder));
	run_client({std::to_string(recorder.pid), "A"});
	EXPECT_EQ(recorded(recorder), "2" "12111112" "11111111");
}

TEST(Client, NoSuchProcessIsNotAnError)
{
	pid_t gone = fork();
	if (gone == 0)
		_exit(0);
	waitpid(gone, nullptr, 0);
	Outcome r = run_client({std::to_string(gone), "hello"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
}

TEST(Client, FinishesWhenTheServerDiesWhileItWaits)
{
	Child holder;
	ASSERT_TRUE(start_recorder(holder, "hold"));
	Child client = start({ZKX_CLIENT, std::to_string(holder.pid), "stuck"});
	// The start signal stays pending at the holder, so the client is waiting on it.
	unsigned long long mask = 0;
	for (int i = 0; i < 10000 && shared_pending(holder.pid, mask) && (mask & (1ULL << (SIGUSR2 - 1))) == 0; i++)
		usleep(1000);
	kill(holder.pid, SIGKILL);
	EXPECT_NE(mask & (1ULL << (SIGUSR2 - 1)), 0u) << "the client sent no start signal";
	EXPECT_EQ(wait_exit(client), 0);
	stop(holder);
}

class EndToEnd : public testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(start_server(server)); }
	void TearDown() override { stop(server); }

	void expect_arrives(const std::string &text)
	{
		Outcome r = run_client({std::to_string(server.pid), text});
		EXPECT_EQ(r.status, 0);
		std::string line;
		ASSERT_TRUE(read_bytes(server, text.size() + 1, line));
		EXPECT_TRUE(line == text + "\n") << text.size() << " bytes arrived altered";
	}

	Child server;
	std::mt19937 rng{20261222};
};

TEST_F(EndToEnd, RandomTextsOneAfterAnother)
{
	for (int i = 0; i < 12; i++)
		expect_arrives(random_text(rng, rng() % 2048, true));
}

TEST_F(EndToEnd, SixtyFourKiB)
{
	expect_arrives(random_text(rng, 65536, true));
}

TEST_F(EndToEnd, ClientsStartedTogetherDoNotInterleave)
{
	std::multiset<std::string> sent, got;
	std::vector<Child> clients;
	for (int i = 0; i < 6; i++) {
		std::string text = random_text(rng, 100 + rng() % 300, false);
		sent.insert(text + "\n");
		clients.push_back(start({ZKX_CLIENT, std::to_string(server.pid), text}));
	}
	for (Child &c : clients)
		EXPECT_EQ(wait_exit(c), 0);
	for (size_t i = 0; i < clients.size(); i++) {
		std::string line;
		ASSERT_TRUE(read_line(server, line));
		got.insert(line);
	}
	EXPECT_TRUE(got == sent) << "some text arrived altered";
}
