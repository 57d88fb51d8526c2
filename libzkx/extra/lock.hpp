#ifndef ZK_LOCK_HPP
#define ZK_LOCK_HPP

// The clients' lock: who may send to a server. A client holds an exclusive
// flock on the server's lock file from before its first signal until the
// server has handled its last, so two texts never interleave. The server
// takes the lock for an instant, never holds it, to learn whether a client
// is sending: a message begun while nobody held it is not a client's text.
// Both find the file the same way, and it vanishes with its holder.
#include <sys/types.h>

// The file to flock for a turn at a process: its pidfd where pidfds have a
// file system of their own (one inode whatever /proc a sender sees), else its
// status file (one inode per /proc mount); -1 if neither was opened.
int zk_lockfile(int pidfd, int status);
// Who holds that lock, by /proc/locks: its pid in this /proc's namespace,
// 0 if it lies outside, -1 if nobody is seen to.
pid_t zk_lockholder(int fd);

#endif
