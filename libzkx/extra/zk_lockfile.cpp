#include <sys/vfs.h>

#include "kernel.hpp"
#include "lock.hpp"

// Where pidfds live on a file system of their own, a process has one inode
// there, whatever /proc a sender sees it through; a status file has one
// inode per /proc mount.
int zk_lockfile(int pidfd, int status)
{
	struct statfs fs;

	if (pidfd >= 0 && fstatfs(pidfd, &fs) == 0 && static_cast<long>(fs.f_type) == zk_pidfs_magic)
		return pidfd;
	return status;
}
