/*
 * Drives the client, the recorder and the server as child processes and turns what they did into
 * values a test can compare. A test starts a client, plain or through Logged, and finish()
 * collects its output and status; recorded() does the like for a recorder, whose record is
 * compared with wire_of(). arrives_at() makes the full trip, from a new client to the line the
 * server prints. Environment changes are made in the forked child, so the test process keeps its
 * own settings.
 */
#include "client_fixture.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "extra/kernel.hpp"
#include "old_kernel.hpp"

bool start_recorder(Child &recorder, const char *mode)
{
	std::vector<std::string> argv{ZKX_RECORDER};
	if (mode != nullptr)
		argv.push_back(mode);
	recorder = start(argv);
	std::string line;
	return recorder.pid > 0 && read_line(recorder, line) &&
		line == "PID: " + std::to_string(recorder.pid) + "\n";
}

std::string recorded(Child &recorder)
{
	// The recorder's exit closes its output, which ends the drain; only then is it reaped, since
	// wait_exit closes the pipe and unread bytes would be lost.
	kill(recorder.pid, SIGTERM);
	std::string all;
	drain(recorder, all, 10000);
	wait_exit(recorder);
	return all;
}

std::string wire_of(const std::string &text)
{
	std::string wire;
	// One digit for each signal, in sending order, so a mismatch shows at which signal the record
	// departs.
	for (int sig : encode(text, SIGUSR2))
		wire += sig == SIGUSR1 ? '1' : '2';
	return wire;
}

Child start_client(const std::vector<std::string> &args, const std::function<void()> &prepare, bool errors)
{
	std::vector<std::string> argv{ZKX_CLIENT};
	argv.insert(argv.end(), args.begin(), args.end());
	return start(argv, prepare, errors);
}

Logged::Logged()
{
	// The name depends only on the test's pid, so a log left behind by an earlier Logged could
	// otherwise be taken for this client's.
	remove(path.c_str());
}

Logged::~Logged()
{
	remove(path.c_str());
}

Child Logged::start(const std::vector<std::string> &args, pid_t to, int fail_after) const
{
	return start_client(
		args,
		[this, to, fail_after] {
			// This runs between fork and exec. start() looks at LD_PRELOAD afterwards, and so
			// picks the client build that can take the logger.
			preload(ZKX_KILL_LOG_LIB);
			setenv("ZKX_KILL_LOG", path.c_str(), 1);
			setenv("ZKX_KILL_TO", std::to_string(to).c_str(), 1);
			if (fail_after >= 0)
				setenv("ZKX_KILL_FAIL_AFTER", std::to_string(fail_after).c_str(), 1);
		},
		true);
}

std::vector<Kill> Logged::kills() const
{
	std::vector<Kill> all;
	std::ifstream in(path);
	// Stops at the first record that lacks a field; a log that was not written gives an empty
	// list.
	for (Kill k; in >> k.pid >> k.sig >> k.error >> k.route;)
		all.push_back(k);
	return all;
}

std::vector<Kill> Logged::signals() const
{
	std::vector<Kill> some;
	for (const Kill &k : kills())
		if (k.sig != 0)
			some.push_back(k);
	return some;
}

// Takes a copy, so a Child the caller still holds keeps a pid that has been reaped and descriptors
// that are closed.
Outcome finish(Child c)
{
	std::string out, err;
	drain(c, out, 10000);
	if (c.err >= 0)
		drain(c.err, err, 10000);
	return {wait_exit(c), out, err};
}

bool sending(const Child &client)
{
	return await_mask(client.pid, "SigCgt", bit(SIGINT), true);
}

bool allowed(const std::function<bool()> &what)
{
	// The trial runs in a fork because something like unshare would otherwise change the test
	// process itself. _exit skips the exit handlers and buffered output inherited from it.
	pid_t pid = fork();
	if (pid == 0)
		_exit(what() ? 0 : 1);
	int status;
	return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool pidfs()
{
	if (kernel_lacks("nopidfs"))
		return false;
	// A kernel without the call returns -1, which counts as no pidfs; fs is read only once fstatfs
	// has filled it.
	int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
	struct statfs fs;
	bool is = fd >= 0 && fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == zk_pidfs_magic;
	if (fd >= 0)
		close(fd);
	return is;
}

void inject(const char *name, const std::string &value)
{
	preload(ZKX_FAULTS_LIB);
	setenv(name, value.c_str(), 1);
}

const char *start_server_in_namespace(Child &unshare, pid_t &pid)
{
	// The parameter named unshare hides the system call, hence the leading colons.
	if (!allowed([] { return ::unshare(CLONE_NEWPID | CLONE_NEWNS) == 0; }))
		return "no PID namespace can be made here";
	if (access("/usr/bin/unshare", X_OK) != 0)
		return "no unshare(1)";
	// unshare(1) outlives the namespace's init, where the leak checker of a
	// sanitized preload can no longer start the thread it looks with.
	unshare = start({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", ZKX_SERVER},
		[] { setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1); });
	std::string line;
	if (unshare.pid <= 0 || !read_line(unshare, line) || line != "PID: 1\n")
		return "the server did not start in a namespace of its own";
	// The server is the child that unshare(1) forked, and its PID line has been read, so it is
	// already listed here. The list gives pids as this side sees them, where the server itself
	// says 1.
	std::ifstream children("/proc/" + std::to_string(unshare.pid) + "/task/" + std::to_string(unshare.pid) +
		"/children");
	pid = 0;
	children >> pid;
	return pid > 0 ? nullptr : "the server's pid out here is not to be found";
}

testing::AssertionResult EndToEnd::arrives(const std::string &text, const std::function<void()> &prepare)
{
	return arrives_at(server, server.pid, text, prepare);
}

testing::AssertionResult arrives_at(Child &to, pid_t pid, const std::string &text,
	const std::function<void()> &prepare)
{
	Child client = start_client({std::to_string(pid), text}, prepare);
	// Read first: the client waits until the server has printed it all.
	std::string line;
	// Counts bytes instead of looking for a newline, since the text may hold newlines itself; "hi"
	// needs 3 bytes with the one the server adds.
	bool came = read_bytes(to, text.size() + 1, line);
	int status = wait_exit(client, 60000);
	if (!came)
		return testing::AssertionFailure() << "nothing came of " << text.size() << " bytes, client status " << status;
	if (line != text + "\n")
		return testing::AssertionFailure() << text.size() << " bytes arrived altered: " << line;
	if (status != 0)
		return testing::AssertionFailure() << "the client exited with " << status;
	return testing::AssertionSuccess();
}

std::multiset<std::string> EndToEnd::next_lines(size_t n)
{
	std::multiset<std::string> got;
	// A multiset keeps equal lines apart, so the same text printed twice counts twice. The size is
	// tested first, so no read waits for a line beyond the nth.
	for (std::string line; got.size() < n && read_line(server, line);)
		got.insert(line);
	return got;
}

// Strays come while the client sends, and stop once the server prints: one
// that came later would open a message of its own before the next text.
bool under_way(const Child &client, const Child &out)
{
	// With a timeout of 0 this only looks and takes nothing from the pipe. A closed output also
	// makes poll return nonzero, so a server that has gone ends the strays too.
	struct pollfd p = {out.out, POLLIN, 0};
	return running(client) && poll(&p, 1, 0) == 0;
}

// Whether line, without its newline, begins text.
bool part_of(const std::string &text, const std::string &line)
{
	// For the text "hello", the line "hel\n" has size 4, within 6, and its first 3 characters
	// match. A lone newline begins any text. The line must still have its newline, for the last
	// character is left out unchecked.
	return line.size() <= text.size() + 1 && text.compare(0, line.size() - 1, line, 0, line.size() - 1) == 0;
}
