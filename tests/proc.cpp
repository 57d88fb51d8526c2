/*
 * Runs a child program with its standard output on a pipe, reads that output, and reaps or kills
 * the child. start fills in a Child, the readers use its descriptor, and wait_exit or stop closes
 * it, so output must be read before either. The rest watches a process through /proc and feeds it
 * texts as SIGUSR1 and SIGUSR2, where send_taken returns only after the signal has left the
 * pending set or the wait has failed.
 */
#include "proc.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

Child start(const std::vector<std::string> &argv)
{
	int fds[2];
	Child c;
	if (pipe2(fds, O_CLOEXEC) != 0)
		return c;
	pid_t pid = fork();
	if (pid == 0) {
		// The copy on descriptor 1 lacks the close-on-exec flag, so it outlasts execv while both
		// original ends close.
		dup2(fds[1], 1);
		std::vector<char *> args;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	// While the parent held this write end, reads would never reach end of output.
	close(fds[1]);
	c.pid = pid;
	c.out = fds[0];
	return c;
}

// The timeout runs afresh for each byte, so a slow line may take longer than timeout_ms in all.
static bool read_byte(const Child &c, char &ch, int timeout_ms)
{
	struct pollfd p = {c.out, POLLIN, 0};
	return poll(&p, 1, timeout_ms) > 0 && read(c.out, &ch, 1) == 1;
}

bool read_line(const Child &c, std::string &line, int timeout_ms)
{
	char ch = '\0';
	line.clear();
	while (ch != '\n') {
		if (!read_byte(c, ch, timeout_ms))
			return false;
		line += ch;
	}
	return true;
}

bool read_bytes(const Child &c, size_t n, std::string &bytes, int timeout_ms)
{
	char ch;
	bytes.clear();
	while (bytes.size() < n) {
		if (!read_byte(c, ch, timeout_ms))
			return false;
		bytes += ch;
	}
	return true;
}

void drain(const Child &c, std::string &bytes)
{
	char buf[4096];
	struct pollfd p = {c.out, POLLIN, 0};
	ssize_t n;
	while (poll(&p, 1, 0) > 0 && (n = read(c.out, buf, sizeof buf)) > 0)
		bytes.append(buf, static_cast<size_t>(n));
}

std::string read_all(const Child &c)
{
	std::string all;
	char buf[4096];
	ssize_t n;
	// An interrupted read is tried again; zero, once every write end is closed, ends the loop.
	while ((n = read(c.out, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			all.append(buf, static_cast<size_t>(n));
	return all;
}

int wait_exit(Child &c)
{
	int status;
	if (c.pid <= 0 || waitpid(c.pid, &status, 0) != c.pid)
		return -1;
	// Forgetting both values keeps a later stop from killing a reused pid or closing a reused
	// descriptor.
	c.pid = -1;
	close(c.out);
	c.out = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop(Child &c)
{
	if (c.pid > 0) {
		kill(c.pid, SIGKILL);
		waitpid(c.pid, nullptr, 0);
	}
	if (c.out >= 0)
		close(c.out);
	c = Child();
}

bool shared_pending(pid_t pid, unsigned long long &mask)
{
	char path[64], buf[4096];
	snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	ssize_t n = read(fd, buf, sizeof buf - 1);
	close(fd);
	if (n <= 0)
		return false;
	buf[n] = '\0';
	const char *line = strstr(buf, "\nShdPnd:");
	return line != nullptr && sscanf(line, "\nShdPnd: %llx", &mask) == 1;
}

long status_kib(pid_t pid, const char *key)
{
	FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
	if (f == nullptr)
		return -1;
	char line[256];
	long kib = -1;
	size_t n = strlen(key);
	while (fgets(line, sizeof line, f))
		if (strncmp(line, key, n) == 0)
			kib = atol(line + n);
	fclose(f);
	return kib;
}

double now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool send_taken(pid_t pid, int sig)
{
	if (kill(pid, sig) != 0)
		return false;
	struct timespec nap = {0, 20000};
	for (int tries = 0; tries < 200000; tries++) {
		unsigned long long mask;
		if (!shared_pending(pid, mask))
			return false;
		// Signal n is bit n - 1: for signal 10 the mask is 0x200.
		if ((mask & (1ULL << (sig - 1))) == 0)
			return true;
		if (tries > 50)
			nanosleep(&nap, nullptr);
	}
	return false;
}

std::vector<int> encode(const std::string &text, int start)
{
	int other = start == SIGUSR1 ? SIGUSR2 : SIGUSR1;
	std::vector<int> sigs{start};
	// The zero byte ends the text, so "A" becomes 1 + 8 * 2 = 17 signals.
	std::string bytes = text + '\0';
	for (unsigned char byte : bytes)
		for (int bit = 7; bit >= 0; bit--)
			sigs.push_back(byte >> bit & 1 ? start : other);
	return sigs;
}

std::string random_text(std::mt19937 &rng, size_t len, bool newlines)
{
	std::string t(len, '\0');
	for (char &c : t) {
		do
			c = static_cast<char>(1 + rng() % 255);
		while (!newlines && c == '\n');
	}
	return t;
}

bool start_server(Child &server)
{
	server = start({ZKX_SERVER});
	std::string line;
	return server.pid > 0 && read_line(server, line) &&
		line == "PID: " + std::to_string(server.pid) + "\n";
}
