/*
 * Reads a process's state from /proc and waits for its signal masks to change. status_text fetches
 * the status file, status_field cuts one line's value out of it, and the number and mask readers
 * parse that. The waits all go through await_masks, which reads the file again for each key on
 * each try.
 */
#include "procfs.hpp"

#include "child.hpp"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <string>

#include <fcntl.h>
#include <unistd.h>

std::string status_text(pid_t pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/status", text;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return text;
	char buf[8192];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		text.append(buf, static_cast<size_t>(n));
	close(fd);
	return text;
}

// The value after "<key>:" on its line, or false.
static bool status_field(pid_t pid, const char *key, std::string &value)
{
	// Built piecewise: g++ 12 at -O3 warns falsely on "\n" + a string.
	std::string text(1, '\n'), line(1, '\n');
	// The added newline lets the first line match too, and a key matches only at the start of a
	// line.
	text += status_text(pid);
	line += key;
	line += ':';
	size_t at = text.find(line);
	if (at == std::string::npos)
		return false;
	at += line.size();
	value = text.substr(at, text.find('\n', at) - at);
	return true;
}

static bool status_mask(pid_t pid, const char *key, unsigned long long &mask)
{
	std::string value;
	if (!status_field(pid, key, value))
		return false;
	char *end;
	mask = strtoull(value.c_str(), &end, 16);
	// No digits leave end at the start, which counts as unreadable.
	return end != value.c_str();
}

long status_number(pid_t pid, const char *key)
{
	std::string value;
	return status_field(pid, key, value) ? atol(value.c_str()) : -1;
}

long rss_kib(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
	for (std::string key; in >> key;) {
		long kib;
		if (key == "Rss:" && in >> kib)
			return kib;
	}
	return -1;
}

// Waits on the union of the hex lines keys.
static bool await_masks(pid_t pid, std::initializer_list<const char *> keys, unsigned long long mask, bool set,
	int timeout_ms)
{
	// The first looks come at once: most waits here are a few microseconds.
	struct timespec nap = {0, 20000};
	// Fifty naps of 20 microseconds make one millisecond, so the tries after the first 50 add up
	// to the scaled timeout.
	for (int tries = 0; tries < 50 + scaled(timeout_ms) * 50; tries++) {
		unsigned long long value = 0, one;
		for (const char *key : keys) {
			if (!status_mask(pid, key, one))
				return false;
			value |= one;
		}
		// With set, every bit must be there; otherwise one left over keeps the wait going.
		if ((value & mask) == (set ? mask : 0))
			return true;
		if (tries >= 50)
			nanosleep(&nap, nullptr);
	}
	return false;
}

bool await_mask(pid_t pid, const char *key, unsigned long long mask, bool set, int timeout_ms)
{
	return await_masks(pid, {key}, mask, set, timeout_ms);
}

bool await_pending(pid_t pid, unsigned long long mask, bool set, int timeout_ms)
{
	return await_masks(pid, {"SigPnd", "ShdPnd"}, mask, set, timeout_ms);
}

bool send_taken(pid_t pid, int sig)
{
	return kill(pid, sig) == 0 && await_mask(pid, "ShdPnd", 1ULL << (sig - 1), false);
}
