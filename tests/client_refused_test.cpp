// The targets a client refuses, with a reason and nothing sent.
#include <csignal>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client_fixture.hpp"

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
