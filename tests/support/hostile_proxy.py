#!/usr/bin/env python3
# hostile_proxy.py ADDRESS PORT LOG: an HTTP proxy that wants every credential it can get, for the
# tests that the proxy's account goes only where it belongs. Each request head it receives is
# appended to LOG (a blank line after each). A CONNECT without Proxy-Authorization is answered 407
# with a Basic challenge; one with it is answered 200, and then the "mail server" behind it repeats
# the credential, decoded and as sent, in its greeting, and closes.
import base64
import socket
import sys
import threading

address, port, log = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()


def record(head):
    with lock, open(log, "a", encoding="latin-1") as out:
        out.write("\n".join(head) + "\n\n")


def serve(conn):
    reader = conn.makefile("rb")
    try:
        while True:
            head = []
            line = reader.readline(65536)
            while line and line not in (b"\r\n", b"\n"):
                head.append(line.decode("latin-1").rstrip("\r\n"))
                line = reader.readline(65536)
            if not head:
                return
            record(head)
            given = [h.split(":", 1)[1].strip() for h in head if h.lower().startswith("proxy-authorization:")]
            if not given:
                conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"office\"\r\nContent-Length: 0\r\n\r\n")
                continue
            heard = given[0]
            try:
                heard = base64.b64decode(given[0].split()[1]).decode("latin-1")
            except Exception:
                pass
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            conn.sendall(("554 5.7.1 I heard " + heard + " as " + given[0] + "\r\n").encode("latin-1"))
            return
    except OSError:
        pass
    finally:
        conn.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((address, port))
listener.listen(16)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
