#!/usr/bin/python3
"""A STUN server that misbehaves on purpose, for the discovery tests.

Usage: fake_stun_server.py MODE [PORT]
Binds UDP 127.0.0.1 on PORT (default: a free one) and prints "port N". For every request it
prints "request MS HOST:PORT" (MS since start) and answers as MODE says:
  drop       never answers
  good       a correct XOR-MAPPED-ADDRESS answer with the sender's endpoint
  ipv6       MAPPED-ADDRESS of family IPv6 only
  len0       a success header with message length 0
  zero       XOR-MAPPED-ADDRESS 0.1.2.3
  multicast  XOR-MAPPED-ADDRESS 224.0.0.1
  private    XOR-MAPPED-ADDRESS 192.168.1.10 with the sender's port
  port0      XOR-MAPPED-ADDRESS with port 0
  othertxn   a correct answer carrying another transaction id
  foreign    a correct answer sent from another socket
Runs until it is stopped.
"""
import socket
import struct
import sys
import time

COOKIE = 0x2112A442


def attr(kind, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack(">HH", kind, len(value)) + value + b"\0" * pad


def xor_mapped(ip, port):
    a = struct.unpack(">I", socket.inet_aton(ip))[0] ^ COOKIE
    return attr(0x0020, struct.pack(">BBHI", 0, 1, port ^ (COOKIE >> 16), a))


def success(txn, body):
    return struct.pack(">HHI", 0x0101, len(body), COOKIE) + txn + body


def answer(mode, txn, src):
    ip, port = src
    if mode == "good" or mode == "foreign":
        return success(txn, xor_mapped(ip, port))
    if mode == "ipv6":
        return success(txn, attr(0x0001, struct.pack(">BBH", 0, 2, port) + bytes(16)))
    if mode == "len0":
        return success(txn, b"")
    if mode == "zero":
        return success(txn, xor_mapped("0.1.2.3", port))
    if mode == "private":
        return success(txn, xor_mapped("192.168.1.10", port))
    if mode == "multicast":
        return success(txn, xor_mapped("224.0.0.1", port))
    if mode == "port0":
        return success(txn, xor_mapped(ip, 0))
    if mode == "othertxn":
        return success(bytes(b ^ 0xFF for b in txn), xor_mapped(ip, port))
    return None


def main():
    mode = sys.argv[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    print("port", sock.getsockname()[1], flush=True)
    start = time.monotonic()
    while True:
        data, src = sock.recvfrom(2048)
        print("request %d %s:%d" % ((time.monotonic() - start) * 1000, src[0], src[1]), flush=True)
        if len(data) < 20:
            continue
        reply = answer(mode, data[8:20], src)
        if reply is not None:
            (other if mode == "foreign" else sock).sendto(reply, src)


if __name__ == "__main__":
    main()
