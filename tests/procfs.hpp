#ifndef PROCFS_HPP
#define PROCFS_HPP

// What /proc/<pid>/status says of a process, read whole however long it is.
#include <string>

#include <sys/types.h>

// The whole text; empty if unreadable.
std::string status_text(pid_t pid);
// A number line such as "VmRSS" (in KiB) or "voluntary_ctxt_switches", or -1.
long status_number(pid_t pid, const char *key);
// Its resident memory in KiB, exact (smaps_rollup: before Linux 6.2 the
// status file's VmRSS lags by up to 64 page faults a thread); -1 if unreadable.
long rss_kib(pid_t pid);
// Waits until every bit of mask in a hex line such as "ShdPnd" or "SigCgt" is
// set (or, with set false, clear): for timeout_ms and the time its reads take
// at most; false on timeout or when unreadable.
bool await_mask(pid_t pid, const char *key, unsigned long long mask, bool set, int timeout_ms = 10000);
// The same for the signals pending at the process, sent to it or to its
// main thread (SigPnd and ShdPnd).
bool await_pending(pid_t pid, unsigned long long mask, bool set, int timeout_ms = 10000);
// Sends sig and waits (bounded) until pid has taken it, so nothing merges.
bool send_taken(pid_t pid, int sig);

#endif
