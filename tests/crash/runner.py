#!/usr/bin/python3
"""Runs one program and acts on it at a chosen instant.

    runner.py --cwd DIR --out FILE --err FILE [--at SECONDS] [--after-exit | --after-text TEXT]
              [--signal NAME ...] [--then COMMAND] -- PROGRAM ARGS...

The program starts with SIGINT, SIGTERM and SIGHUP at their default actions,
whatever this process inherited: a background job of a non-interactive
shell ignores SIGINT, and so would a program it starts, which would make a
Ctrl-C test pass for the wrong reason. At --at seconds after the start (or
after the program exited, with --after-exit, or after TEXT first showed in
its output, with --after-text) each --signal is sent in turn,
1 ms apart, and then the shell command --then runs. Prints, one per line:
  status N     the exit status, or "none" when a signal ended the program
  killed NAME  the signal that ended it, when one did
  elapsed S    seconds from the start to the exit
  fired B      whether the action came while the program was still running
  summary B    whether stdout held the summary just before the action
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def reset_signals():
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def ignored_signals(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigIgn:"):
                return int(line.split()[1], 16)
    return 0


def wait_for_text(child, files, text):
    """The instant text first shows in one of the files, polled each millisecond."""
    while child.poll() is None:
        for name in files:
            with open(name, "rb") as f:
                if text in f.read():
                    return time.monotonic()
        time.sleep(0.001)
    return time.monotonic()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cwd", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--err", required=True)
    parser.add_argument("--at", type=float)
    parser.add_argument("--after-exit", action="store_true")
    parser.add_argument("--after-text")
    parser.add_argument("--signal", action="append", default=[])
    parser.add_argument("--then")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command

    with open(args.out, "wb") as out, open(args.err, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(command, cwd=args.cwd, stdout=out, stderr=err,
                                 stdin=subprocess.DEVNULL, preexec_fn=reset_signals)
        try:
            if ignored_signals(child.pid) & (1 << (signal.SIGINT - 1)):
                sys.exit("runner: the program ignores SIGINT; a SIGINT test would mean nothing")
        except FileNotFoundError:
            pass  # already gone
        ended = None
        if args.at is not None:
            if args.after_exit:
                child.wait()
                ended = time.monotonic()
                time.sleep(args.at)
            elif args.after_text:
                begin = wait_for_text(child, [args.out, args.err], args.after_text.encode())
                time.sleep(max(0.0, begin + args.at - time.monotonic()))
            else:
                time.sleep(max(0.0, start + args.at - time.monotonic()))
            fired = child.poll() is None
            with open(args.out, "rb") as f:
                summary = b"Summary: " in f.read()
            for name in args.signal:
                if child.poll() is None:
                    child.send_signal(getattr(signal, name))
                time.sleep(0.001)
            if args.then:
                subprocess.run(args.then, shell=True, check=False)
            print("fired %s" % ("yes" if fired else "no"))
            print("summary %s" % ("yes" if summary else "no"))
        code = child.wait()
        if ended is None:
            ended = time.monotonic()
    if code < 0:
        print("status none")
        print("killed %s" % signal.Signals(-code).name)
    else:
        print("status %d" % code)
    print("elapsed %.4f" % (ended - start))


if __name__ == "__main__":
    main()
