#!/usr/bin/python3
# A name server that never answers, as many networks behave in the seconds after a change: it logs each
# query it receives, with the time in milliseconds, and swallows it.
#
#   silent-dns.py <address> <port> <log file>
import socket
import sys
import time


def query_name(packet):
    labels, at = [], 12
    while at < len(packet) and packet[at]:
        length = packet[at]
        labels.append(packet[at + 1 : at + 1 + length].decode("ascii", "replace"))
        at += 1 + length
    return ".".join(labels)


def main():
    address, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((address, port))
    with open(log, "a", buffering=1) as out:
        out.write("ready\n")
        while True:
            packet, _ = server.recvfrom(4096)
            out.write("%d %s\n" % (int(time.time() * 1000), query_name(packet)))


main()
