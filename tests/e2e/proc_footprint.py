"""What a process holds, read from /proc: open descriptors, threads and
resident memory."""

import os


def footprint(pid):
    """(descriptors, threads, RSS in KiB) of process PID."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    threads = len(os.listdir("/proc/%d/task" % pid))
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, threads, rss
