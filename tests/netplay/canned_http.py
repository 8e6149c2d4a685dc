#!/usr/bin/python3
"""A one-shot HTTP stand-in for the external address tests: listens on
127.0.0.1 (any free port), prints "listening PORT", then answers each
connection, in order, with the next reply given as an argument (Python
escapes such as \\r\\n are decoded) after reading the request's head, and
closes it. Ends after the last reply."""
import socket
import sys

replies = [a.encode("latin-1").decode("unicode_escape").encode("latin-1") for a in sys.argv[1:]]
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.bind(("127.0.0.1", 0))
server.listen(4)
print("listening", server.getsockname()[1], flush=True)
for reply in replies:
    conn, _ = server.accept()
    conn.settimeout(5)
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(1024)
        if not chunk:
            break
        request += chunk
    print("request", request.split(b"\r\n")[0].decode("latin-1"), "|",
          [h for h in request.split(b"\r\n") if h.startswith(b"Host:")][0].decode("latin-1"), flush=True)
    conn.sendall(reply)
    conn.close()
