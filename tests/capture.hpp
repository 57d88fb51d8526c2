#ifndef CAPTURE_HPP
#define CAPTURE_HPP

#include <cstdio>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

// What a call wrote to a real descriptor, and what it returned.
struct Output {
	int ret;
	std::string bytes;
};

template <typename F>
Output capture(F call)
{
	int fd = memfd_create("capture", 0);
	int ret = call(fd);
	off_t size = lseek(fd, 0, SEEK_END);
	std::string bytes(static_cast<size_t>(size), '\0');
	if (pread(fd, bytes.data(), bytes.size(), 0) != size)
		bytes = "<short read>";
	close(fd);
	return {ret, bytes};
}

// The bytes, with what does not print shown as \xNN, for a failure message.
inline std::string printable(const std::string &s)
{
	std::string out;
	for (char ch : s) {
		unsigned char c = static_cast<unsigned char>(ch);
		if (c >= 0x20 && c < 0x7f) {
			out += static_cast<char>(c);
		} else {
			char hex[8];
			snprintf(hex, sizeof hex, "\\x%02x", c);
			out += hex;
		}
	}
	return out;
}

#endif
