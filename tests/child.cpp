/*
 * Forks and execs programs with their output on pipes, then reads those pipes and reaps the
 * processes. start() yields a Child with the pid and the read ends; the readers poll these, and
 * wait_exit() or kill_and_reap() finishes by reaping, closing the descriptors and resetting the
 * Child. A failed start leaves the pid at -1, which the waiting and killing calls accept. Timed
 * waits go through scaled(), so one environment variable stretches them.
 */
#include "child.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

Child start(const std::vector<std::string> &argv, const std::function<void()> &prepare, bool errors)
{
	int fds[2], errs[2] = {-1, -1};
	Child c;
	// Without close-on-exec the program would also inherit the read end, and would get no SIGPIPE
	// once the test closed its own. The dup2 copies lack the flag, so they survive the exec.
	if (pipe2(fds, O_CLOEXEC) != 0)
		return c;
	if (errors && pipe2(errs, O_CLOEXEC) != 0) {
		close(fds[0]);
		close(fds[1]);
		return c;
	}
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		if (errors)
			dup2(errs[1], 2);
		// A clean signal state, whatever the runner left ignored or blocked:
		// a job started in the background has SIGINT ignored, for one.
		for (int sig = 1; sig < NSIG; sig++)
			signal(sig, SIG_DFL);
		sigset_t none;
		sigemptyset(&none);
		sigprocmask(SIG_SETMASK, &none, nullptr);
		if (getenv("ZKX_FAULT_KERNEL") != nullptr)
			preload(ZKX_FAULTS_LIB);
		// Runs before the argv loop looks at LD_PRELOAD, so a library that prepare preloads also
		// decides which build is run.
		if (prepare != nullptr)
			prepare();
		// A static program takes no preload: the same one linked dynamically does.
		std::vector<char *> args;
		for (const std::string &a : argv) {
			const char *arg = a.c_str();
			if (getenv("LD_PRELOAD") != nullptr && a == ZKX_SERVER)
				arg = ZKX_SERVER_PRELOADABLE;
			else if (getenv("LD_PRELOAD") != nullptr && a == ZKX_CLIENT)
				arg = ZKX_CLIENT_PRELOADABLE;
			args.push_back(const_cast<char *>(arg));
		}
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	// While the parent held a write end, the pipe would not reach end of output even after the
	// child's exit.
	close(fds[1]);
	if (errors)
		close(errs[1]);
	if (pid < 0) {
		close(fds[0]);
		if (errors)
			close(errs[0]);
		return c;
	}
	c.pid = pid;
	c.out = fds[0];
	c.err = errs[0];
	return c;
}

void preload(const char *lib)
{
	const char *before = getenv("LD_PRELOAD");
	std::string all = before != nullptr && *before != '\0' ? std::string(before) + ":" + lib : lib;
	setenv("LD_PRELOAD", all.c_str(), 1);
	// Under the sanitizer the runtime need not come first.
	setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
}

int scaled(int ms)
{
	// Read once, at the first call. A scale of 3 turns 10000 into 30000; a value that is no
	// number, or below 2, changes nothing.
	static const int scale = getenv("ZKX_TIME_SCALE") != nullptr ? atoi(getenv("ZKX_TIME_SCALE")) : 1;
	return ms * (scale > 1 ? scale : 1);
}

// The timeout covers one byte, so slow but steady output can hold a caller for longer. Taking
// single bytes leaves what follows in the pipe for the next read.
static bool read_byte(int fd, char &ch, int timeout_ms)
{
	struct pollfd p = {fd, POLLIN, 0};
	return poll(&p, 1, scaled(timeout_ms)) > 0 && read(fd, &ch, 1) == 1;
}

bool read_line(int fd, std::string &line, int timeout_ms)
{
	char ch = '\0';
	line.clear();
	while (ch != '\n') {
		if (!read_byte(fd, ch, timeout_ms))
			return false;
		line += ch;
	}
	return true;
}

bool read_line(const Child &c, std::string &line, int timeout_ms)
{
	return read_line(c.out, line, timeout_ms);
}

bool read_bytes(const Child &c, size_t n, std::string &bytes, int timeout_ms)
{
	char ch;
	bytes.clear();
	while (bytes.size() < n) {
		if (!read_byte(c.out, ch, timeout_ms))
			return false;
		bytes += ch;
	}
	return true;
}

void drain(const Child &c, std::string &bytes, int quiet_ms)
{
	drain(c.out, bytes, quiet_ms);
}

void drain(int fd, std::string &bytes, int quiet_ms)
{
	char buf[4096];
	struct pollfd p = {fd, POLLIN, 0};
	ssize_t n = 0;
	// At end of output poll reports the descriptor ready and read returns 0, which ends the loop.
	while (poll(&p, 1, scaled(quiet_ms)) > 0 && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
		if (n > 0)
			bytes.append(buf, static_cast<size_t>(n));
}

static void forget(Child &c)
{
	if (c.out >= 0)
		close(c.out);
	if (c.err >= 0)
		close(c.err);
	c = Child();
}

int wait_exit(Child &c, int timeout_ms)
{
	int status;
	pid_t got = 0;
	// After a timeout got is 0, and so it is after a failed start, where c.pid is -1; both differ
	// from c.pid and give -1.
	for (int waited = 0; c.pid > 0 && (got = waitpid(c.pid, &status, WNOHANG)) == 0 && waited < scaled(timeout_ms);
		waited++)
		usleep(1000);
	if (got != c.pid) {
		kill_and_reap(c);
		return -1;
	}
	forget(c);
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill_and_reap(Child &c)
{
	if (c.pid > 0) {
		kill(c.pid, SIGKILL);
		waitpid(c.pid, nullptr, 0);
	}
	forget(c);
}

bool running(const Child &c)
{
	siginfo_t info = {};
	// si_pid stays 0 when nothing has ended. WNOWAIT leaves an ended child for wait_exit to reap.
	return c.pid > 0 && waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
		info.si_pid == 0;
}

void widen_output(const Child &c)
{
	fcntl(c.out, F_SETPIPE_SZ, 1 << 20);
}

bool start_server(Child &server)
{
	server = start({ZKX_SERVER});
	std::string line;
	return server.pid > 0 && read_line(server, line) &&
		line == "PID: " + std::to_string(server.pid) + "\n";
}

double now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
