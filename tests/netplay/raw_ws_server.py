#!/usr/bin/python3
"""A raw WebSocket server that plays one adversarial scenario per run, for the
lobby connection tests.

Usage: raw_ws_server.py SCENARIO
Listens on 127.0.0.1 on a free port and prints "port N". For each connection
it prints "request <request line>", answers the opening handshake as the
scenario says, then plays the scenario's frames. Every frame the client sends
is printed as "frame <length> <text>" (texts over 80 characters as
"frame <length> uniform" when every byte is the same, else "mixed"); frames
without the mask bit are printed as "unmasked". "closed" marks the client's
close. Runs until it is stopped.
"""
import base64
import hashlib
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def say(*parts):
    print(*parts, flush=True)


def frame(payload, opcode=1, masked=False, length_field=None):
    if isinstance(payload, str):
        payload = payload.encode()
    n = len(payload)
    if length_field == 127:
        head = bytes([0x80 | opcode, 127]) + struct.pack(">Q", n)
    elif n <= 125:
        head = bytes([0x80 | opcode, n])
    else:
        head = bytes([0x80 | opcode, 126]) + struct.pack(">H", n)
    if masked:
        key = b"\x01\x02\x03\x04"
        head = bytes([head[0], head[1] | 0x80]) + head[2:] + key
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return head + payload


def answer(key, status=101, accept=None):
    if accept is None:
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest()).decode()
    reason = "Switching Protocols" if status == 101 else "OK"
    return ("HTTP/1.1 %d %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "sec-websocket-accept: %s\r\n\r\n" % (status, reason, accept)).encode()


def read_frames(conn, echo, heard=None):
    buf = b""
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            say("closed")
            return
        buf += data
        while len(buf) >= 2:
            masked, n, at = buf[1] & 0x80, buf[1] & 127, 2
            if n == 126:
                if len(buf) < 4:
                    break
                n, at = struct.unpack(">H", buf[2:4])[0], 4
            elif n == 127:
                say("frame-64bit")
                return
            key_len = 4 if masked else 0
            if len(buf) < at + key_len + n:
                break
            key = buf[at:at + key_len]
            payload = buf[at + key_len:at + key_len + n]
            if masked:
                payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
            else:
                say("unmasked")
            buf = buf[at + key_len + n:]
            text = payload.decode(errors="replace")
            if n <= 80:
                say("frame", n, text)
            else:
                say("frame", n, "uniform" if len(set(payload)) == 1 else "mixed")
            if echo:
                conn.sendall(frame(payload))
            if heard is not None:
                heard.set()


def serve(conn, scenario):
    request = b""
    while b"\r\n\r\n" not in request:
        data = conn.recv(4096)
        if not data:
            say("closed")
            return
        request += data
    lines = request.decode().split("\r\n")
    say("request", lines[0])
    for line in lines[1:]:
        if line:
            say("header", line)
    key = next(l.split(":", 1)[1].strip() for l in lines if l.lower().startswith("sec-websocket-key:")).encode()
    gap = 0.15
    if scenario == "silent":
        read_frames(conn, False)
        return
    if scenario == "delay":
        time.sleep(0.4)
    if scenario == "no101":
        conn.sendall(answer(key, status=200))
    elif scenario == "badaccept":
        conn.sendall(answer(key, accept="AAAAAAAAAAAAAAAAAAAAAAAAAAA="))
    elif scenario == "oneseg":
        conn.sendall(answer(key) + frame("first") + frame("second"))
    else:
        conn.sendall(answer(key))
    reader = None
    if scenario == "slowread":
        time.sleep(0.6)
    heard = threading.Event()
    reader = threading.Thread(target=read_frames, args=(conn, scenario == "echo", heard), daemon=True)
    reader.start()
    time.sleep(gap)
    # A bad frame empties the client's whole buffer: the next one is sent
    # only once the client says (with a frame of its own) that it read it.
    if scenario == "masked":
        conn.sendall(frame("lost", masked=True))
        say("sent")
        heard.wait(10)
        conn.sendall(frame("after-masked"))
    elif scenario == "len127":
        conn.sendall(frame("x", length_field=127))
        say("sent")
        heard.wait(10)
        conn.sendall(frame("after-127"))
    elif scenario == "ping":
        conn.sendall(frame("ping!", opcode=9) + frame("bin", opcode=2) + frame("after-ping"))
    elif scenario == "close":
        conn.sendall(frame(b"\x03\xe8", opcode=8))
    elif scenario == "split":
        data = frame("split-" + "s" * 200)
        for part in (data[:1], data[1:3], data[3:100], data[100:]):
            conn.sendall(part)
            time.sleep(0.05)
    elif scenario == "coalesced":
        conn.sendall(frame("one") + frame("two"))
    elif scenario == "big4092":
        conn.sendall(frame("a" * 4092) + frame("tail"))
    elif scenario == "big4093":
        conn.sendall(frame("a" * 4093))
    elif scenario == "welcome":
        conn.sendall(frame('{"op":"welcome","player_id":"p-1"}'))
    reader.join()


def main():
    scenario = sys.argv[1]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(8)
    say("port", srv.getsockname()[1])
    while True:
        conn, _ = srv.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn, scenario), daemon=True).start()


if __name__ == "__main__":
    main()
