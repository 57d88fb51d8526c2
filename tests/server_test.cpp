// The server alone, fed signals one at a time by kill.
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "child.hpp"
#include "procfs.hpp"
#include "sanitizer.hpp"
#include "wire.hpp"

class Server : public testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(start_server(server)); }
	void TearDown() override { kill_and_reap(server); }

	testing::AssertionResult send(const std::vector<int> &sigs)
	{
		for (size_t i = 0; i < sigs.size(); i++)
			if (!send_taken(server.pid, sigs[i]))
				return testing::AssertionFailure() << "signal " << i << " was not taken";
		return testing::AssertionSuccess();
	}

	std::string next_line()
	{
		std::string line;
		EXPECT_TRUE(read_line(server, line)) << "no line from the server";
		return line;
	}

	Child server;
};

TEST_F(Server, PrintsNothingButItsPidBeforeAMessage)
{
	// The empty text's line must be the very next byte after the PID line.
	ASSERT_TRUE(send(encode("", SIGUSR2)));
	EXPECT_EQ(next_line(), "\n");
}

TEST_F(Server, PrintsTextsWhole)
{
	std::string texts[] = {
		"@0", // eight zero bits in a row, but across a byte boundary
		"A",
		"h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac \xff\x80",
		"\x01\x7f\x80\xfe",
	};
	for (const std::string &t : texts) {
		ASSERT_TRUE(send(encode(t, SIGUSR2)));
		EXPECT_EQ(next_line(), t + "\n");
	}
}

TEST_F(Server, LearnsTheStartSignalAfreshForEveryMessage)
{
	ASSERT_TRUE(send(encode("ab", SIGUSR2)));
	ASSERT_TRUE(send(encode("cd", SIGUSR1)));
	ASSERT_TRUE(send(encode("ef", SIGUSR2)));
	EXPECT_EQ(next_line(), "ab\n");
	EXPECT_EQ(next_line(), "cd\n");
	EXPECT_EQ(next_line(), "ef\n");
}

TEST_F(Server, ReadsStartSignalUsr1AsBitOne)
{
	ASSERT_TRUE(send({SIGUSR1, SIGUSR2, SIGUSR1, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR2, SIGUSR1}));
	ASSERT_TRUE(send(std::vector<int>(8, SIGUSR2)));
	EXPECT_EQ(next_line(), "A\n");
}

TEST_F(Server, LostSignalShiftsTheStreamUntilAByteBoundary)
{
	std::vector<int> hi = encode("hi", SIGUSR2);
	hi.erase(hi.begin() + 4);
	ASSERT_TRUE(send(hi));
	ASSERT_TRUE(send(encode("yo", SIGUSR2)));
	EXPECT_EQ(next_line(), "\x70\xd2\x01yo\n");
	// Back in step: the next message is whole.
	ASSERT_TRUE(send(encode("ok", SIGUSR2)));
	EXPECT_EQ(next_line(), "ok\n");
}

TEST_F(Server, LongMessageOfRandomBytes)
{
	std::mt19937 rng(7);
	std::string text = random_text(rng, 4096);
	ASSERT_TRUE(send(encode(text, SIGUSR2)));
	// The random bytes may hold newlines: read the line by its length.
	std::string line;
	ASSERT_TRUE(read_bytes(server, text.size() + 1, line));
	EXPECT_TRUE(line == text + "\n") << "the text arrived altered";
}

// Skipped in the sanitizer's build, which never honours the limit.
TEST_F(Server, DropsAMessageItCannotHoldSaysSoAndGoesOn)
{
	if (sanitized)
		GTEST_SKIP() << "the sanitizer's allocator does not honour an address-space limit";
	kill_and_reap(server);
	server = start({ZKX_SERVER}, nullptr, true);
	std::string said;
	ASSERT_TRUE(read_line(server, said));
	long kib = status_number(server.pid, "VmSize");
	ASSERT_GT(kib, 0);
	// Room for a short message, not for the long one.
	struct rlimit limit;
	limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(kib + 160) * 1024;
	ASSERT_EQ(prlimit(server.pid, RLIMIT_AS, &limit, nullptr), 0);

	ASSERT_TRUE(send(encode("before", SIGUSR2)));
	EXPECT_EQ(next_line(), "before\n");
	ASSERT_TRUE(send(encode(std::string(4096, 'x'), SIGUSR2)));
	EXPECT_TRUE(read_line(server.err, said) && said == "server: cannot hold a message: out of memory\n") << said;
	ASSERT_TRUE(send(encode("after", SIGUSR2)));
	EXPECT_EQ(next_line(), "after\n");
	ASSERT_TRUE(send(encode("and again", SIGUSR1)));
	EXPECT_EQ(next_line(), "and again\n");
	said.clear();
	drain(server.err, said, 100);
	EXPECT_EQ(said, "") << "said more than once";
}

// Skipped in the sanitizer's build, whose quarantine keeps blocks resident.
TEST_F(Server, HoldsNoMoreThanItsLastMessage)
{
	if (sanitized)
		GTEST_SKIP() << "the sanitizer's quarantine keeps released blocks resident";
	std::mt19937 rng(11);
	ASSERT_TRUE(send(encode("warm", SIGUSR2)));
	EXPECT_EQ(next_line(), "warm\n");
	long base = rss_kib(server.pid);
	std::string text = random_text(rng, 8192, false), line;
	ASSERT_TRUE(send(encode(text, SIGUSR2)));
	ASSERT_TRUE(read_bytes(server, text.size() + 1, line));
	long holding = rss_kib(server.pid);
	// The next message starts on a fresh array and releases the long one's.
	ASSERT_TRUE(send(encode("short", SIGUSR2)));
	EXPECT_EQ(next_line(), "short\n");
	long after = rss_kib(server.pid);
	EXPECT_GE(holding - base, 256) << "the long message's array is not resident";
	EXPECT_LE(after - base, 128) << "the long message's array was kept";
}

// Only a namespace's init ends itself on these: any other server dies by
// their default action, so that its parent sees the signal, not a status.
TEST(ServerStart, DiesByTheSignalsThatEndAProgram)
{
	for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
		Child server;
		ASSERT_TRUE(start_server(server));
		kill(server.pid, sig);
		int status = 0;
		ASSERT_EQ(waitpid(server.pid, &status, 0), server.pid);
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sigabbrev_np(sig) << ": status " << status;
		server.pid = -1;
		kill_and_reap(server);
	}
}

TEST(ServerStart, TakesSignalsThatItsParentBlocked)
{
	// The blocked mask is inherited across exec.
	Child server = start({ZKX_SERVER}, [] {
		sigset_t both;
		sigemptyset(&both);
		sigaddset(&both, SIGUSR1);
		sigaddset(&both, SIGUSR2);
		sigprocmask(SIG_BLOCK, &both, nullptr);
	});
	std::string line;
	ASSERT_TRUE(read_line(server, line));
	for (int sig : encode("free", SIGUSR2))
		if (!send_taken(server.pid, sig))
			break;
	EXPECT_TRUE(read_line(server, line, 2000)) << "the server took no signal";
	EXPECT_EQ(line, "free\n");
	kill_and_reap(server);
}

// As procps kill sends it: nobody holds the clients' lock, so a signal from
// another process than the first belongs to the message all the same.
TEST_F(Server, TakesAMessageMadeByHandOneProcessASignal)
{
	for (int sig : encode("hi", SIGUSR2)) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(kill(server.pid, sig) == 0 ? 0 : 1);
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		ASSERT_TRUE(await_mask(server.pid, "ShdPnd", 1ULL << (sig - 1), false));
	}
	EXPECT_EQ(next_line(), "hi\n");
}
