#ifndef PROCFS_HPP
#define PROCFS_HPP

// What /proc/<pid>/status says of a process, read whole however long it is.
#include <string>

#include <sys/types.h>

// The whole text; empty if unreadable.
std::string status_text(pid_t pid);
// A hex mask line such as "ShdPnd" or "SigCgt"; false if unreadable.
bool status_mask(pid_t pid, const char *key, unsigned long long &mask);
// A number line in KiB such as "VmRSS", or -1.
long status_kib(pid_t pid, const char *key);
// Sends sig and waits (bounded) until pid has taken it, so nothing merges.
bool send_taken(pid_t pid, int sig);

#endif
