#ifndef CAPTURE_HPP
#define CAPTURE_HPP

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

#endif
