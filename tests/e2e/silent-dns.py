#!/usr/bin/python3
# A name server that never answers, as many networks behave in the seconds after a change, or one that
# answers every query with SERVFAIL, as a failing upstream makes a forwarder do: it logs each query it
# receives, with the time in milliseconds, and swallows it or answers that it failed.
#
#   silent-dns.py <address> <port> <log file> [servfail]
import socket
import struct
import sys
import time


def query_name(packet):
    labels, at = [], 12
    while at < len(packet) and packet[at]:
        length = packet[at]
        labels.append(packet[at + 1 : at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels)


def server_failure(packet):
    """The query's header turned into a response with the code SERVFAIL, and its question."""
    ident, flags, questions = struct.unpack_from("!HHH", packet)
    end = 12
    while end < len(packet) and packet[end]:
        end += 1 + packet[end]
    end += 5  # the name's final zero, then its type and class
    answer_flags = 0x8000 | (flags & 0x7900) | 0x0080 | 2  # QR, opcode and RD kept, RA, SERVFAIL
    return struct.pack("!HHHHHH", ident, answer_flags, questions, 0, 0, 0) + packet[12:end]


def main():
    address, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    failing = len(sys.argv) > 4 and sys.argv[4] == "servfail"
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # Room for a burst of a thousand queries, which the default buffer would partly drop (as root the
    # system's cap on buffers does not apply).
    server.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), 8 << 20)
    server.bind((address, port))
    with open(log, "a", buffering=1) as out:
        out.write("ready\n")
        while True:
            packet, sender = server.recvfrom(4096)
            out.write("%d %s\n" % (int(time.time() * 1000), query_name(packet)))
            if failing and len(packet) >= 12:
                server.sendto(server_failure(packet), sender)


main()
