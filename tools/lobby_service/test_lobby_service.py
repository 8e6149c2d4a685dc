#!/usr/bin/python3
"""Tests of the stand-in lobby service: two clients walk the ten points the
lobby client relies on, relay UDP input through it, and its TURN credentials
are accepted by a turnserver started with the same secret."""
import asyncio
import base64
import fcntl
import hashlib
import hmac
import json
import os
import secrets
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import websockets
except ImportError:
    sys.exit("test_lobby_service: the Python module 'websockets' is missing (Debian package python3-websockets)")

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "lobby_service.py")
TURNSERVER = shutil.which("turnserver", path="/usr/bin:/usr/sbin")


class PortBlock:
    """32 consecutive loopback ports for coturn, which waits forever for a
    listening port another process took first and fails allocations on relay
    ports in use. The block lies below the system's range for automatic
    ports and is held while the object lives by the lock file the C++ tests'
    PortBlock (tests/support/port_block.h) takes for it too, so one test at
    a time has it; its ports are checked free for UDP and TCP."""
    SIZE, LOWEST, END = 32, 20000, 32768
    FOLDER = "/tmp/psx_test_ports"

    def __init__(self):
        old = os.umask(0)
        try:
            os.makedirs(self.FOLDER, mode=0o1777, exist_ok=True)  # every user's tests share the locks
        finally:
            os.umask(old)
        blocks = (self.END - self.LOWEST) // self.SIZE
        self.first, self._lock = 0, None
        for i in range(blocks):
            base = self.LOWEST + (os.getpid() + i) % blocks * self.SIZE
            lock = open(os.path.join(self.FOLDER, "%d.lock" % base), "a")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                if all(self._bindable(kind, p) for p in range(base, base + self.SIZE)
                       for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM)):
                    self.first, self._lock = base, lock
                    return
            except OSError:
                pass
            lock.close()
        raise RuntimeError("no block of free loopback ports")

    @staticmethod
    def _bindable(kind, port):
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("127.0.0.1", port))
                return True
            except OSError:
                return False

    def close(self):
        self._lock.close()  # closing releases the lock


class Service:
    """The service as a child process on free loopback ports."""

    def __init__(self, *extra, env=None):
        self.proc = subprocess.Popen([sys.executable, SERVICE, "--ws-port", "0", *extra],
                                     stdout=subprocess.PIPE, text=True, env=env)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "listening":
            self.stop()
            raise RuntimeError("the lobby service did not start")
        self.ws_port = int(line[1].split("=")[1])
        self.udp_port = int(line[2].split("=")[1])
        self.url = "ws://127.0.0.1:%d/" % self.ws_port

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


class Player:
    def __init__(self, ws):
        self.ws = ws
        self.player_id = ""

    @classmethod
    async def connect(cls, url, name):
        p = cls(await websockets.connect(url, ping_interval=None))
        welcome = await p.expect("welcome")
        p.player_id = welcome["player_id"]
        await p.send("hello", display_name=name)
        return p

    async def send(self, op, **fields):
        await self.ws.send(json.dumps(dict(op=op, **fields), separators=(",", ":")))

    async def expect(self, op, timeout=3, **fields):
        """The next message with this op (and these field values); others
        before it are skipped."""
        while True:
            msg = json.loads(await asyncio.wait_for(self.ws.recv(), timeout))
            if msg["op"] == op and all(msg.get(k) == v for k, v in fields.items()):
                return msg

    async def drain(self, quiet=0.1):
        while await self.nothing_more(quiet) is not None:
            pass

    async def nothing_more(self, timeout=0.2):
        try:
            msg = await asyncio.wait_for(self.ws.recv(), timeout)
        except asyncio.TimeoutError:
            return None
        return json.loads(msg)


def vlox_datagram(kind, session_id, seat, payload=b""):
    body = b"XOLV" + struct.pack("<HI", kind, session_id) + bytes([seat]) + payload
    h = 0x811C9DC5
    for b in body:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return body + struct.pack("<I", h)


class QuietAsyncTest(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        asyncio.get_running_loop().set_debug(False)


class LobbyServiceTest(QuietAsyncTest):
    def setUp(self):
        self.secret_dir = tempfile.mkdtemp()
        secret_file = os.path.join(self.secret_dir, "secret")
        with open(secret_file, "w") as f:
            f.write("test-secret\n")
        self.service = Service("--turn-host", "127.0.0.1", "--turn-port", "3478",
                               "--turn-secret-file", secret_file, "--ttl", "600")

    def tearDown(self):
        self.service.stop()
        shutil.rmtree(self.secret_dir)

    async def test_two_players_walk_the_ten_points(self):
        host = await Player.connect(self.service.url, 'Host "one"')
        guest = await Player.connect(self.service.url, "Guest")
        self.assertNotEqual(host.player_id, guest.player_id)

        # 7: TURN REST credentials for the player.
        await host.send("get_turn_credentials")
        creds = await host.expect("turn_credentials")
        self.assertTrue(creds["ok"])
        expiry, name = creds["username"].split(":")
        self.assertEqual(host.player_id, name)
        self.assertAlmostEqual(int(expiry), time.time() + 600, delta=5)
        digest = hmac.new(b"test-secret", creds["username"].encode(), hashlib.sha1).digest()
        self.assertEqual(base64.b64encode(digest).decode(), creds["password"])
        self.assertEqual(600, creds["ttl_secs"])

        # 4: create, then a join with each refusal, then one that works.
        caps = {"v": 1, "aspect_num": 4, "aspect_den": 3, "input_delay": 2, "language": "en"}
        await host.send("create", name="Room", game_name="Demo", game_version="1.0", password="pw",
                        max_slots=2, host_bind="0.0.0.0:7777", display_name='Host "one"',
                        disc_fp="ab" * 32, match_caps=caps)
        created = await host.expect("created")
        lobby_id = created["lobby_id"]
        self.assertEqual(0, created["local_slot"])
        self.assertEqual("127.0.0.1:7777", created["host_endpoint"])
        self.assertEqual(host.player_id, created["host_player_id"])
        self.assertEqual(caps, created["match_caps"])
        self.assertEqual([{"slot": 0, "player_id": host.player_id, "display_name": 'Host "one"',
                           "ready": False}], created["slots"])
        await host.send("create", name="Again")
        self.assertEqual("already_in_lobby", (await host.expect("error"))["code"])

        # 3: the list, filtered by game and version.
        await guest.send("list", game_name="Demo", game_version="1.0")
        listed = (await guest.expect("lobby_list"))["lobbies"]
        self.assertEqual([lobby_id], [l["lobby_id"] for l in listed])
        self.assertTrue(listed[0]["has_password"])
        self.assertEqual(1, listed[0]["player_count"])
        await guest.send("list", game_name="Other")
        self.assertEqual([], (await guest.expect("lobby_list"))["lobbies"])

        join = dict(lobby_id=lobby_id, password="pw", guest_bind="0.0.0.0:7778", display_name="Guest",
                    game_name="Demo", game_version="1.0", disc_fp="ab" * 32)
        for change, code in ((dict(lobby_id="nope"), "gone"), (dict(password="x"), "bad_password"),
                             (dict(game_name="Else"), "game_mismatch"),
                             (dict(game_version="2.0"), "version_mismatch"),
                             (dict(disc_fp="cd" * 32), "disc_mismatch")):
            await guest.send("join", **dict(join, **change))
            self.assertEqual(code, (await guest.expect("error"))["code"], change)
        await guest.send("join", **join)
        joined = await guest.expect("joined")
        self.assertEqual(1, joined["local_slot"])
        self.assertEqual(2, joined["player_count"])
        self.assertEqual("127.0.0.1:7778", joined["guest_endpoint"])
        update = await host.expect("lobby_update")
        self.assertEqual(["Guest"], [s["display_name"] for s in update["slots"] if s["slot"] == 1])
        third = await Player.connect(self.service.url, "Third")
        await third.send("join", **join)
        self.assertEqual("full", (await third.expect("error"))["code"])

        # 5: readiness with a BIOS offer, caps, move and the all-ready flag.
        offer = {"v": 1, "prefer": "scph1001", "can_openbios": True, "can_scph1001": True}
        await guest.send("set_ready", ready=True, bios_offer=offer)
        update = await host.expect("lobby_update")
        self.assertFalse(update["all_ready"])
        self.assertEqual(offer, [s for s in update["slots"] if s["slot"] == 1][0]["bios_offer"])
        await host.send("set_ready", ready=True)
        await guest.expect("lobby_update", all_ready=True)
        await guest.send("set_match_caps", match_caps={"v": 1})
        self.assertEqual("not_host", (await guest.expect("error"))["code"])
        await host.send("set_match_caps", match_caps=dict(caps, input_delay=4))
        self.assertEqual(4, (await guest.expect("lobby_update"))["match_caps"]["input_delay"])

        # 6: a signal reaches the other member only, with its sender.
        await host.drain()
        await host.send("signal", lobby_id=lobby_id, to_player_id="", type=3, flag=1, text="a=candidate\t1")
        sig = await guest.expect("signal")
        self.assertEqual((host.player_id, 3, 1, "a=candidate\t1"),
                         (sig["from_player_id"], sig["type"], sig["flag"], sig["text"]))
        self.assertIsNone(await host.nothing_more())

        # 8: the advertised endpoint and a path report.
        await host.send("set_host_endpoint", host_endpoint="192.168.1.10:7777")
        await host.expect("host_endpoint_ok")
        self.assertEqual("192.168.1.10:7777", (await guest.expect("lobby_update"))["host_endpoint"])
        await guest.send("list")
        listed = (await guest.expect("lobby_list"))["lobbies"]
        self.assertEqual(["192.168.1.10:7777"], listed[0]["lan_endpoints"])
        await guest.send("path_report", path="relay")

        # 9: start gives every member the launch with the relay.
        await guest.send("start")
        self.assertEqual("not_host", (await guest.expect("error"))["code"])
        await host.send("start", match_caps=caps)
        for p in (host, guest):
            launch = await p.expect("launch")
            self.assertEqual("127.0.0.1:%d" % self.service.udp_port, launch["relay_endpoint"])
            self.assertEqual("sfu", launch["transport"])
            self.assertEqual(created["session_id"], launch["session_id"])
            self.assertEqual(2, len(launch["slots"]))

        # 5 and 10: move, kick, leave and close.
        await host.send("move", from_slot=1, to_slot=0)
        moved = await guest.expect("lobby_update")
        self.assertEqual(guest.player_id, [s for s in moved["slots"] if s["slot"] == 0][0]["player_id"])
        await host.send("move", from_slot=1, to_slot=0)
        await guest.expect("lobby_update")
        await host.send("kick", slot=1)
        await guest.expect("kicked")
        await host.expect("lobby_update", player_count=1)
        await guest.send("join", **join)
        await guest.expect("joined")
        await guest.send("leave")
        await guest.expect("left")
        await host.expect("lobby_update", player_count=1)
        await guest.send("join", **join)
        await guest.expect("joined")
        await host.send("leave")
        await host.expect("left")
        await guest.expect("lobby_closed")
        await guest.send("list")
        self.assertEqual([], (await guest.expect("lobby_list"))["lobbies"])
        for p in (host, guest, third):
            await p.ws.close()

    async def test_a_closed_connection_leaves_its_lobby(self):
        host = await Player.connect(self.service.url, "H")
        guest = await Player.connect(self.service.url, "G")
        await host.send("create", name="R", max_slots=4)
        lobby_id = (await host.expect("created"))["lobby_id"]
        await guest.send("join", lobby_id=lobby_id)
        await guest.expect("joined")
        await host.expect("lobby_update", player_count=2)
        await guest.ws.close()
        await host.expect("lobby_update", player_count=1)
        await host.ws.close()

    async def test_udp_relay_learns_seats_and_forwards(self):
        host = await Player.connect(self.service.url, "H")
        guest = await Player.connect(self.service.url, "G")
        await host.send("create", name="R")
        created = await host.expect("created")
        await guest.send("join", lobby_id=created["lobby_id"])
        await guest.expect("joined")
        await host.send("start")
        session = (await host.expect("launch"))["session_id"]
        relay = ("127.0.0.1", self.service.udp_port)
        a, b, c = (socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(3))
        try:
            for s in (a, b, c):
                s.bind(("127.0.0.1", 0))
                s.settimeout(0.3)
            # Seats are learned from datagrams that carry one; START and
            # DELAY_SYNC are relayed but teach nothing.
            a.sendto(vlox_datagram(1, session, 0), relay)
            b.sendto(vlox_datagram(1, session, 1), relay)
            self.assertEqual(vlox_datagram(1, session, 1), a.recvfrom(2048)[0])
            c.sendto(vlox_datagram(5, session, 2), relay)
            self.assertEqual(vlox_datagram(5, session, 2), a.recvfrom(2048)[0])
            self.assertEqual(vlox_datagram(5, session, 2), b.recvfrom(2048)[0])
            a.sendto(vlox_datagram(4, session, 0, b"input"), relay)
            self.assertEqual(vlox_datagram(4, session, 0, b"input"), b.recvfrom(2048)[0])
            with self.assertRaises(socket.timeout):
                c.recvfrom(2048)  # c never named a seat
            # Wrong session, wrong magic or a broken checksum: dropped.
            bad = bytearray(vlox_datagram(4, session, 0))
            bad[-1] ^= 1
            for d in (vlox_datagram(4, session + 1, 0), b"YOLV" + vlox_datagram(4, session, 0)[4:], bytes(bad)):
                a.sendto(d, relay)
            with self.assertRaises(socket.timeout):
                b.recvfrom(2048)
            # Closing the lobby ends the relay of its session.
            await host.send("leave")
            await guest.expect("lobby_closed")
            a.sendto(vlox_datagram(4, session, 0), relay)
            with self.assertRaises(socket.timeout):
                b.recvfrom(2048)
        finally:
            for s in (a, b, c):
                s.close()
        await host.ws.close()
        await guest.ws.close()

    async def test_without_a_turn_server_credentials_are_refused(self):
        bare = Service(env={k: v for k, v in os.environ.items() if k != "LOBBY_TURN_SECRET"})
        try:
            p = await Player.connect(bare.url, "P")
            await p.send("get_turn_credentials")
            creds = await p.expect("turn_credentials")
            self.assertFalse(creds["ok"])
            self.assertTrue(creds["error"])
            await p.ws.close()
        finally:
            bare.stop()


def raw_upgrade(port):
    """A plain TCP connection upgraded by hand, as the client does it: the
    socket and everything the service sent with and right after its 101."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=2)
    key = base64.b64encode(secrets.token_bytes(16)).decode()
    sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    return sock, read_for(sock, 0.4)


def read_for(sock, seconds):
    sock.settimeout(0.05)
    got, end = b"", time.time() + seconds
    while time.time() < end:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        got += chunk
    return got


def frames(data):
    """The (opcode, payload) of each server frame in data."""
    out = []
    while len(data) >= 2:
        n, at = data[1] & 0x7F, 2
        if n == 126:
            n, at = struct.unpack(">H", data[2:4])[0], 4
        out.append((data[0] & 0x0F, data[at:at + n]))
        data = data[at + n:]
    return out


def client_text_frame(payload):
    mask = secrets.token_bytes(4)
    head = bytes([0x81, 0x80 | len(payload)]) if len(payload) < 126 else bytes([0x81, 0xFE]) + struct.pack(">H", len(payload))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class ClientLimitsTest(QuietAsyncTest):
    """What the service sends stays within what the lobby client can take:
    frames of at most 4,092 payload bytes, nothing but welcome before the
    client's hello, names of at most 63 bytes, and no answer to a ready while
    a launched match runs."""

    def setUp(self):
        self.service = Service("--ping-interval", "0.05")

    def tearDown(self):
        self.service.stop()

    async def pair(self):
        host = await Player.connect(self.service.url, "H")
        guest = await Player.connect(self.service.url, "G")
        await host.send("create", name="R", max_slots=2)
        created = await host.expect("created")
        await guest.send("join", lobby_id=created["lobby_id"])
        await guest.expect("joined")
        await host.expect("lobby_update", player_count=2)
        await guest.drain()
        return host, guest, created

    async def test_the_list_carries_as_many_lobbies_as_fit(self):
        # Twenty lobbies of the longest names: 5,211 bytes in one list once.
        players = []
        for i in range(20):
            p = await Player.connect(self.service.url, "P")
            await p.send("create", name='%02d "quoted" \u00e9' % i + "x" * 60, game_name="G" * 63,
                         game_version="v" * 31, host_bind="192.168.1.10:7777")
            await p.expect("created")
            players.append(p)
        reader = await Player.connect(self.service.url, "Reader")
        await reader.send("list")
        raw = await asyncio.wait_for(reader.ws.recv(), 3)
        size = len(raw.encode("utf-8"))
        self.assertLessEqual(size, 4092)
        rows = json.loads(raw)["lobbies"]
        self.assertTrue(0 < len(rows) < 20)
        # As many as fit: one more entry of the same size would not.
        entry = len(json.dumps(rows[0], separators=(",", ":"), ensure_ascii=False).encode("utf-8"))
        self.assertGreater(size + entry + 1, 4092)
        self.assertEqual(63, len(rows[0]["name"].encode("utf-8")), "the name cut to 63 bytes")
        for p in players + [reader]:
            await p.ws.close()

    async def test_an_over_long_signal_is_refused_to_its_sender(self):
        host, guest, created = await self.pair()
        for length, delivered in ((5000, False), (3900, True)):
            await host.send("signal", lobby_id=created["lobby_id"], to_player_id="", type=3, flag=0,
                            text="c" * length)
            if delivered:
                self.assertEqual(length, len((await guest.expect("signal"))["text"]))
            else:
                self.assertEqual("signal_too_long", (await host.expect("error"))["code"])
                self.assertIsNone(await guest.nothing_more())
        await host.send("list")
        await host.expect("lobby_list")  # the sender is still connected
        for p in (host, guest):
            await p.ws.close()

    async def test_names_are_cut_to_63_bytes_at_whole_characters(self):
        p = Player(await websockets.connect(self.service.url, ping_interval=None))
        await p.expect("welcome")
        await p.send("hello", display_name="\u20ac" * 40 + "\x01")
        await p.send("create", name="\u00e9" * 40, max_slots=2)
        created = await p.expect("created")
        shown = created["slots"][0]["display_name"]
        self.assertEqual("\u20ac" * 21, shown)
        await p.send("list")
        self.assertEqual("\u00e9" * 31, (await p.expect("lobby_list"))["lobbies"][0]["name"])
        await p.send("set_match_caps", match_caps={"v": 1, "language": "x" * 2000})
        self.assertIsNone(await p.nothing_more(), "caps the client cannot read whole change nothing")
        await p.ws.close()

    async def test_nothing_but_welcome_before_the_clients_hello(self):
        sock, first = raw_upgrade(self.service.ws_port)
        try:
            head, _, rest = first.partition(b"\r\n\r\n")
            self.assertIn(b" 101 ", head.split(b"\r\n")[0])
            got = frames(rest + read_for(sock, 0.3))
            self.assertEqual([1], [op for op, _ in got], "only the welcome, no ping before the hello")
            self.assertEqual("welcome", json.loads(got[0][1])["op"])
            sock.sendall(client_text_frame(b'{"op":"hello","display_name":"Raw"}'))
            later = frames(read_for(sock, 0.4))
            self.assertIn(9, [op for op, _ in later], "pings once the client spoke")
        finally:
            sock.close()

    async def test_no_ready_is_answered_to_a_member_still_in_the_launched_match(self):
        host, guest, _ = await self.pair()
        await host.send("start")
        for p in (host, guest):
            await p.expect("launch")
        await guest.send("set_ready", ready=True)  # a late ready of the waiting room
        self.assertIsNone(await host.nothing_more())
        self.assertIsNone(await guest.nothing_more())
        await host.send("set_ready", ready=False)  # the host is back in the lobby
        await host.expect("lobby_update")
        self.assertIsNone(await guest.nothing_more(), "the guest is still in the match")
        await host.send("set_ready", ready=True)
        await host.expect("lobby_update")
        await guest.send("set_ready", ready=False)  # the guest is back too: the lobby is open again
        for p in (host, guest):
            await p.expect("lobby_update")
        await guest.send("set_ready", ready=True)
        await host.expect("lobby_update", all_ready=True)
        for p in (host, guest):
            await p.ws.close()


COOKIE = 0x2112A442


def stun_message(kind, txn, attrs, key=None):
    body = b"".join(struct.pack(">HH", t, len(v)) + v + b"\0" * ((4 - len(v) % 4) % 4) for t, v in attrs)
    if key is not None:
        head = struct.pack(">HHI", kind, len(body) + 24, COOKIE) + txn
        mac = hmac.new(key, head + body, hashlib.sha1).digest()
        body += struct.pack(">HH", 0x0008, 20) + mac
    return struct.pack(">HHI", kind, len(body), COOKIE) + txn + body


def stun_attrs(packet):
    out, at = {}, 20
    while at + 4 <= len(packet):
        t, n = struct.unpack_from(">HH", packet, at)
        out[t] = packet[at + 4:at + 4 + n]
        at += 4 + n + (4 - n % 4) % 4
    return out


def turn_allocate(port, username, password):
    """A TURN Allocate with long-term credentials: the message type of the
    final answer (0x0103 success, 0x0113 error) and its error code."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(2)
        transport = (0x0019, bytes([17, 0, 0, 0]))  # REQUESTED-TRANSPORT UDP
        s.sendto(stun_message(0x0003, secrets.token_bytes(12), [transport]), ("127.0.0.1", port))
        challenge = stun_attrs(s.recvfrom(2048)[0])
        realm, nonce = challenge[0x0014], challenge[0x0015]
        key = hashlib.md5(username.encode() + b":" + realm + b":" + password.encode()).digest()
        attrs = [transport, (0x0006, username.encode()), (0x0014, realm), (0x0015, nonce)]
        s.sendto(stun_message(0x0003, secrets.token_bytes(12), attrs, key), ("127.0.0.1", port))
        answer = s.recvfrom(2048)[0]
        kind = struct.unpack_from(">H", answer)[0]
        code = stun_attrs(answer).get(0x0009, b"\0\0\0\0")
        return kind, code[2] * 100 + code[3]


@unittest.skipIf(TURNSERVER is None, "turnserver (Debian package coturn) is not installed")
class TurnCredentialsTest(QuietAsyncTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.ports = PortBlock()
        self.port = self.ports.first
        relay = self.port + 16
        self.turn = subprocess.Popen(
            [TURNSERVER, "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
             "--listening-port=%d" % self.port, "--min-port=%d" % relay, "--max-port=%d" % (relay + 15),
             "--use-auth-secret", "--static-auth-secret=turn-secret", "--realm=lobby.test",
             "--no-tls", "--no-dtls", "--no-cli", "--log-file=stdout", "--simple-log",
             "--pidfile=" + os.path.join(self.dir, "pid"), "--userdb=" + os.path.join(self.dir, "db")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, LOBBY_TURN_SECRET="turn-secret")
        self.service = Service("--turn-host", "127.0.0.1", "--turn-port", str(self.port), env=env)

    def tearDown(self):
        self.service.stop()
        self.turn.terminate()
        self.turn.wait(timeout=5)
        self.ports.close()
        shutil.rmtree(self.dir)

    async def test_turnserver_accepts_the_credentials(self):
        p = await Player.connect(self.service.url, "P")
        await p.send("get_turn_credentials")
        creds = await p.expect("turn_credentials")
        await p.ws.close()
        self.assertEqual(self.port, creds["turn_port"])
        result = None
        for _ in range(50):  # until turnserver listens
            try:
                result = turn_allocate(self.port, creds["username"], creds["password"])
                break
            except (socket.timeout, ConnectionRefusedError):
                time.sleep(0.1)
        self.assertEqual((0x0103, 0), result)
        self.assertEqual((0x0113, 401), turn_allocate(self.port, creds["username"], "wrong"))


if __name__ == "__main__":
    unittest.main()
