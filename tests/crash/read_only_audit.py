#!/usr/bin/python3
"""Audits the system call trace of a run that must change nothing at all.

    read_only_audit.py TRACE

TRACE is the output of `strace -f -y -qq -o TRACE` over one run. A fault is
any call that creates, writes, renames, links, removes, syncs, locks or
changes the metadata of a file, whether it succeeded or not: opening one
for writing, writing to a descriptor other than standard output and
error, a shared writable mapping of a file, a lock. Prints one line per
fault and exits 1 when there is any.
"""
import re
import sys

LINE = re.compile(r"^(\d+) +(\w+)\((.*)$")
CHANGES = {
    "rename", "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "unlink",
    "unlinkat", "mkdir", "mkdirat", "rmdir", "mknod", "mknodat", "creat", "truncate",
    "ftruncate", "fallocate", "fsync", "fdatasync", "sync", "syncfs", "sync_file_range",
    "chmod", "fchmod", "fchmodat", "fchmodat2", "chown", "fchown", "lchown", "fchownat",
    "utime", "utimes", "utimensat", "futimesat", "flock", "copy_file_range", "sendfile",
    "splice", "tee", "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr",
    "fremovexattr",
}
WRITES = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
OPENS = {"open", "openat", "openat2"}
WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|TMPFILE|APPEND)\b")
LOCKS = re.compile(r"\bF_(SETLK|SETLKW|OFD_SETLK|OFD_SETLKW)\b")


def fault(name, args):
    """Why the call `name` with its argument text `args` changes something, or None."""
    if name in CHANGES:
        return "changes a file"
    if name in OPENS and WRITE_FLAGS.search(args):
        return "opens a file for writing"
    if name in WRITES and re.match(r"\d+", args).group(0) not in ("1", "2"):
        return "writes to a descriptor other than standard output and error"
    if name == "fcntl" and LOCKS.search(args):
        return "takes a lock"
    if name == "mmap" and "PROT_WRITE" in args and "MAP_SHARED" in args:
        return "maps a file writable and shared"
    return None


def main():
    faults = 0
    with open(sys.argv[1], errors="replace") as trace:
        for number, line in enumerate(trace, 1):
            m = LINE.match(line)
            if not m:
                continue  # a resumed call, a signal or an exit: its start was looked at
            why = fault(m.group(2), m.group(3))
            if why:
                print(f"line {number}: {m.group(2)} {why}: {line.strip()}")
                faults += 1
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
