#!/usr/bin/python3
# Another writer that appends a line to a file a given time after a given change in its folder (inotify):
#
#   late-writer.py <folder> <file> <event>:<name glob>[:<nth>] <delay in microseconds> <text>
#
# <event> is open, read, modify, close-write, create, delete, moved-from or moved-to, of a name in <folder>
# that matches the glob (the nth such event, by default the first). Prints "ready" once it watches; then,
# the delay after that event, appends <text> and CR LF to <file> as ">>" does (open for appending, write,
# close), retrying for 10 s while that fails. A name "ended" made in the folder means the program ran to
# its end without the event. Prints what it did and exits 0 when it appended, 1 when it gave up, 3 when
# the event never came (or a minute passed).
import ctypes
import fnmatch
import os
import re
import struct
import sys
import time

EVENTS = {
    "open": 0x20,
    "read": 0x01,
    "modify": 0x02,
    "close-write": 0x08,
    "create": 0x100,
    "delete": 0x200,
    "moved-from": 0x40,
    "moved-to": 0x80,
}
IN_NONBLOCK = 0o4000
HEADER = struct.Struct("iIII")  # struct inotify_event: wd, mask, cookie, len, then the name
GIVE_UP_SECONDS = 10
WAIT_SECONDS = 60


def watch(folder):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(IN_NONBLOCK)
    mask = 0
    for bit in EVENTS.values():
        mask |= bit
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), mask) < 0:
        sys.exit("late-writer.py: cannot watch %s: %s" % (folder, os.strerror(ctypes.get_errno())))
    return fd


def events(fd):
    """The (mask, name) of each event as soon as it is there, for WAIT_SECONDS: the descriptor is polled,
    not waited on."""
    deadline, polls = time.monotonic() + WAIT_SECONDS, 0
    while True:
        try:
            data = os.read(fd, 65536)
        except BlockingIOError:
            polls += 1
            if polls % 4096 == 0 and time.monotonic() > deadline:
                return
            continue
        offset = 0
        while offset < len(data):
            _, mask, _, size = HEADER.unpack_from(data, offset)
            offset += HEADER.size
            yield mask, data[offset : offset + size].rstrip(b"\0").decode()
            offset += size


def await_event(fd, bit, matches, nth):
    seen = 0
    for mask, name in events(fd):
        if mask & EVENTS["create"] and name == "ended":
            return False
        if mask & bit and matches(name):
            seen += 1
            if seen == nth:
                return True
    return False


def append(path, text):
    """The number of tries it took, or 0 when every try in GIVE_UP_SECONDS failed."""
    start, tries = time.monotonic(), 0
    while True:
        tries += 1
        try:
            fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
            try:
                os.write(fd, text)
            finally:
                os.close(fd)
            return tries
        except OSError as error:
            if time.monotonic() - start > GIVE_UP_SECONDS:
                print("gave up after %d tries: %s" % (tries, error), flush=True)
                return 0
            time.sleep(0.001)


def main():
    folder, path, moment, delay, text = sys.argv[1:]
    event, pattern, *nth = moment.split(":")
    # Compiled now: compiling at the first event would cost a few hundred microseconds there.
    matches = re.compile(fnmatch.translate(pattern)).match
    line = text.encode() + b"\r\n"
    fd = watch(folder)
    print("ready", flush=True)
    if not await_event(fd, EVENTS[event], matches, int(nth[0]) if nth else 1):
        print("missed", flush=True)
        sys.exit(3)
    deadline = time.perf_counter() + int(delay) / 1e6
    while time.perf_counter() < deadline:
        pass
    tries = append(path, line)
    if not tries:
        sys.exit(1)
    print("appended %s us after %s, %d tries" % (delay, moment, tries), flush=True)


main()
