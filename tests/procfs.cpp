#include "procfs.hpp"

#include <csignal>
#include <cstdlib>
#include <ctime>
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

bool status_mask(pid_t pid, const char *key, unsigned long long &mask)
{
	std::string value;
	if (!status_field(pid, key, value))
		return false;
	char *end;
	mask = strtoull(value.c_str(), &end, 16);
	return end != value.c_str();
}

long status_kib(pid_t pid, const char *key)
{
	std::string value;
	return status_field(pid, key, value) ? atol(value.c_str()) : -1;
}

bool send_taken(pid_t pid, int sig)
{
	if (kill(pid, sig) != 0)
		return false;
	struct timespec nap = {0, 20000};
	for (int tries = 0; tries < 200000; tries++) {
		unsigned long long mask;
		if (!status_mask(pid, "ShdPnd", mask))
			return false;
		if ((mask & (1ULL << (sig - 1))) == 0)
			return true;
		if (tries > 50)
			nanosleep(&nap, nullptr);
	}
	return false;
}
