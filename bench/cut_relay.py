#!/usr/bin/env python3
"""A loopback relay in front of a web server that cuts one transfer and counts what it relays.

usage: cut_relay.py UPSTREAM_PORT ARCHIVE_SIZE CUT_AT COUNT_FILE

Listens on a free loopback port (printed as "port N" on the first line) and relays each
connection to 127.0.0.1:UPSTREAM_PORT. The first response with status 200 and a body of
ARCHIVE_SIZE bytes is cut after CUT_AT bytes of its body: both connections close, the way a
dropped connection ends a download. Every body byte relayed to a client is counted; the total
is written to COUNT_FILE after each response."""
import socket
import sys
import threading

upstream_port, archive_size, cut_at, count_file = (int(sys.argv[1]), int(sys.argv[2]),
                                                   int(sys.argv[3]), sys.argv[4])
lock = threading.Lock()
state = {"cut": False, "relayed": 0}


def record(bytes_):
    with lock:
        state["relayed"] += bytes_
        total = state["relayed"]
    with open(count_file, "w") as f:
        f.write(f"{total}\n")


def pump_requests(client, server):
    try:
        while data := client.recv(1 << 16):
            server.sendall(data)
    except OSError:
        pass
    finally:
        try:
            server.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def pump_responses(client, server):
    """Forwards whole responses (head, then Content-Length bytes of body), counting bodies."""
    buffer = bytearray(1 << 20)
    pending = b""
    try:
        while True:
            while b"\r\n\r\n" not in pending:
                data = server.recv(1 << 16)
                if not data:
                    return
                pending += data
            head, _, pending = pending.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            status = int(lines[0].split()[1])
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            limit = length
            with lock:
                if not state["cut"] and status == 200 and length == archive_size:
                    state["cut"] = True
                    limit = cut_at
            client.sendall(head + b"\r\n\r\n")
            sent = 0
            take = min(len(pending), limit)
            client.sendall(pending[:take])
            sent += take
            pending = pending[take:]
            view = memoryview(buffer)
            while sent < limit:
                n = server.recv_into(view[:min(len(buffer), limit - sent)])
                if n == 0:
                    break
                client.sendall(view[:n])
                sent += n
            record(sent)
            if limit < length:
                return  # the cut
    except OSError:
        pass
    finally:
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def serve(listener):
    while True:
        client, _ = listener.accept()
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server = socket.create_connection(("127.0.0.1", upstream_port))
        server.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=pump_requests, args=(client, server), daemon=True).start()
        threading.Thread(target=pump_responses, args=(client, server), daemon=True).start()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(f"port {listener.getsockname()[1]}", flush=True)
record(0)
serve(listener)
