#!/usr/bin/python3
# Sends a signal to a process at the moment its save reaches a point, as near to it as polling gets:
#
#   watch.py <pid> <signal number> written <file>           once the file's modification time changes
#   watch.py <pid> <signal number> appears <folder> <glob>  once a name matching the glob is in the folder
#
# Exits 0 when it sent the signal, 2 when the process ended (or a minute passed) before the point came.
import fnmatch
import os
import sys
import time


def ended(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def main():
    pid, signal, point = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    if point == "written":
        path = sys.argv[4]
        before = os.stat(path).st_mtime_ns
        reached = lambda: os.stat(path).st_mtime_ns != before
    else:
        folder, pattern = sys.argv[4], sys.argv[5]
        reached = lambda: any(fnmatch.fnmatch(name, pattern) for name in os.listdir(folder))
    deadline = time.monotonic() + 60
    polls = 0
    while not reached():
        polls += 1
        if polls % 256 == 0 and (ended(pid) or time.monotonic() > deadline):
            sys.exit(2)
    os.kill(pid, signal)


main()
