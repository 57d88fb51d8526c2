#ifndef ZK_KERNEL_HPP
#define ZK_KERNEL_HPP

// The kernel's interfaces that glibc 2.36 does not declare for C++, or at
// all: pidfds (Linux 5.3), their flag for one thread and their file system
// (both Linux 6.9), and signals queued to one thread.
#include <csignal>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" int pidfd_open(pid_t pid, unsigned int flags) noexcept;
extern "C" int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) noexcept;

inline constexpr unsigned int zk_pidfd_signal_thread = 1; // PIDFD_SIGNAL_THREAD
inline constexpr long zk_pidfs_magic = 0x50494446;        // PID_FS_MAGIC
inline constexpr unsigned long zk_init_pid_ns = 0xEFFFFFFCUL; // PROC_PID_INIT_INO: the first PID namespace

// What sigqueue does, to one thread of a process.
inline int zk_tgsigqueueinfo(pid_t tgid, pid_t tid, int sig, siginfo_t *info)
{
	return static_cast<int>(syscall(SYS_rt_tgsigqueueinfo, tgid, tid, sig, info));
}

#endif
