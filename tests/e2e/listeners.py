#!/usr/bin/python3
# TCP listeners for the probe's cases: one that accepts every connection and closes it at once, and one
# whose queue of connections is full, so that the system drops the handshake of any further one and the
# caller hears nothing until its own limit ends the attempt. A watch logs when each connection attempt to
# a port first reached the loopback interface, as the silent name server logs its queries.
#
#   listeners.py <log file> accept:<address>:<port> ... full:<address>:<port> ... watch:<port>
# An IPv6 address is written in brackets ("accept:[::1]:8001"). The log gets "ready" once every listener
# is in place (every full one checked to be silent), then a line "<milliseconds> <port> <source port>" for
# the first handshake packet (SYN) of each IPv4 connection attempt to a watched port.
import socket
import struct
import sys
import threading
import time


def endpoint(text):
    address, port = text.rsplit(":", 1)
    family = socket.AF_INET6 if address.startswith("[") else socket.AF_INET
    return family, address.strip("[]"), int(port)


def listen(family, address, port, backlog):
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(backlog)
    return server


def accept_forever(server):
    while True:
        connection, _ = server.accept()
        connection.close()


def answers(family, address, port):
    probe = socket.socket(family, socket.SOCK_STREAM)
    probe.settimeout(0.3)
    try:
        probe.connect((address, port))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def fill(family, address, port, kept):
    """Connects until a connection gets no answer: the queue is full. The connections stay open."""
    for _ in range(16):
        client = socket.socket(family, socket.SOCK_STREAM)
        client.settimeout(0.3)
        try:
            client.connect((address, port))
        except OSError:
            client.close()
            if not answers(family, address, port):
                return
            continue
        kept.append(client)
    raise SystemExit("the queue of %s:%d never filled" % (address, port))


def capture_loopback():
    capture = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
    capture.bind(("lo", 0))
    return capture


def watch(capture, ports, out):
    """Logs the first SYN of each connection attempt to one of the ports, seen on the loopback interface."""
    seen = set()
    while True:
        packet = capture.recv(65535)
        ip = packet[14:]  # after the loopback interface's Ethernet header
        if len(ip) < 20 or ip[9] != socket.IPPROTO_TCP:
            continue
        tcp = ip[(ip[0] & 0x0F) * 4 :]
        if len(tcp) < 14:
            continue
        # A handshake sent again keeps its sequence number; a new attempt from a reused port has its own.
        source, destination, sequence = struct.unpack_from("!HHI", tcp)
        flags = tcp[13]
        if destination in ports and flags & 0x02 and not flags & 0x10 and (source, sequence) not in seen:
            seen.add((source, sequence))
            out.write("%d %d %d\n" % (int(time.time() * 1000), destination, source))


def main():
    log, listeners = sys.argv[1], sys.argv[2:]
    kept = []
    watched = set()
    for listener in listeners:
        kind, rest = listener.split(":", 1)
        if kind == "watch":
            watched.add(int(rest))
            continue
        family, address, port = endpoint(rest)
        if kind == "accept":
            server = listen(family, address, port, 64)
            threading.Thread(target=accept_forever, args=(server,), daemon=True).start()
        else:
            kept.append(listen(family, address, port, 0))
            fill(family, address, port, kept)
    with open(log, "a", buffering=1) as out:
        if watched:
            threading.Thread(target=watch, args=(capture_loopback(), watched, out), daemon=True).start()
        out.write("ready\n")
        threading.Event().wait()


main()
