#!/usr/bin/python3
"""Stand-in online lobby service for psxtovrel.

A WebSocket endpoint that speaks the lobby client's JSON messages (one object
per text frame) and a UDP input relay for launched matches. It keeps
everything in memory and is meant for tests and local play.

    lobby_service.py [--host 127.0.0.1] [--ws-port 8765] [--udp-port 0]
                     [--relay-host HOST] [--turn-host HOST] [--turn-port 3478]
                     [--turn-secret-file FILE] [--ttl 86400] [--ping-interval 0]

Once both sockets listen it prints "listening ws=PORT udp=PORT" on standard
output; everything else goes to standard error. It ends on SIGTERM or SIGINT.
The TURN secret is read from a file (or the environment variable
LOBBY_TURN_SECRET) so that it never shows in a process list.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import ipaddress
import json
import os
import secrets
import signal
import struct
import sys
import time

try:
    import websockets
except ImportError:
    sys.exit("lobby_service: the Python module 'websockets' is missing (Debian package python3-websockets)")

MAX_LISTED = 32
# The client receives into a 4,096-byte buffer: a frame's payload may hold at
# most 4,092 bytes (4 bytes of header), and nothing larger is ever sent.
MAX_FRAME_PAYLOAD = 4092
# What the client keeps of a match_caps object and a bios_offer (its reader
# copies at most this much of each).
MAX_CAPS_JSON = 1023
NAME_BYTES = 63
JOIN_ERRORS = ("bad_password", "full", "gone", "already_in_lobby", "lobby_limit",
               "version_mismatch", "game_mismatch", "disc_mismatch")


def log(*parts):
    print("lobby_service:", *parts, file=sys.stderr, flush=True)


def clamp(value, low, high, default):
    try:
        value = int(value)
    except (TypeError, ValueError):
        return default
    return max(low, min(high, value))


def encode(op, fields):
    """One message as the client reads it: compact JSON in UTF-8 (non-ASCII
    characters as themselves, since the client decodes no backslash-u), any
    text that is not valid UTF-8 replaced."""
    data = json.dumps(dict(op=op, **fields), separators=(",", ":"), ensure_ascii=False)
    return data.encode("utf-8", "replace").decode("utf-8")


def frame_bytes(data):
    return len(data.encode("utf-8"))


def cut_utf8(value, limit):
    """The longest prefix of at most limit UTF-8 bytes that ends on a whole
    character."""
    raw = value.encode("utf-8", "replace")
    return raw[:limit].decode("utf-8", "ignore")


def text(msg, key, limit=63):
    value = msg.get(key)
    return cut_utf8(value, limit) if isinstance(value, str) else ""


def name(msg, key):
    """A lobby or display name: no control characters, at most 63 bytes like
    the client's member and list records, cut at a whole character."""
    value = msg.get(key)
    if not isinstance(value, str):
        return ""
    return cut_utf8("".join(c for c in value if c >= " " and c != "\x7f"), NAME_BYTES)


def match_caps(msg):
    """The match capabilities a client sent, when the client's reader would
    take them whole; else None."""
    caps = msg.get("match_caps")
    if not isinstance(caps, dict) or frame_bytes(json.dumps(caps, separators=(",", ":"), ensure_ascii=False)) > MAX_CAPS_JSON:
        return None
    return caps


def bios_offer(msg):
    """The fields of a BIOS offer the client reads, nothing else."""
    offer = msg.get("bios_offer")
    if not isinstance(offer, dict):
        return None
    prefer = offer.get("prefer")
    return {"v": 1, "prefer": cut_utf8(prefer, 23) if isinstance(prefer, str) else "",
            "can_openbios": offer.get("can_openbios") is True, "can_scph1001": offer.get("can_scph1001") is True}


def endpoint_port(endpoint):
    try:
        return int(endpoint.rsplit(":", 1)[1])
    except (IndexError, ValueError):
        return 0


def is_private(endpoint):
    try:
        return ipaddress.IPv4Address(endpoint.rsplit(":", 1)[0]).is_private
    except ValueError:
        return False


class Member:
    def __init__(self, client, slot):
        self.client = client
        self.slot = slot
        self.ready = False
        self.bios_offer = None
        self.in_match = False  # launched and not yet back in the lobby

    def as_json(self):
        row = {"slot": self.slot, "player_id": self.client.player_id,
               "display_name": self.client.display_name, "ready": self.ready}
        if self.bios_offer is not None:
            row["bios_offer"] = self.bios_offer
        return row


class Lobby:
    def __init__(self, lobby_id, name, password, max_slots, game_name, game_version, disc_fp):
        self.lobby_id = lobby_id
        self.session_id = secrets.randbelow(0x7FFFFFFE) + 1
        self.name = name
        self.password = password
        self.max_slots = max_slots
        self.game_name = game_name
        self.game_version = game_version
        self.disc_fp = disc_fp
        self.members = []
        self.host_endpoint = ""
        self.guest_endpoint = ""
        self.match_caps = None
        self.launched = False  # a match runs: some member is still in it

    @property
    def host(self):
        return self.members[0].client if self.members else None

    def member(self, client):
        return next((m for m in self.members if m.client is client), None)

    def free_slot(self):
        used = {m.slot for m in self.members}
        return next((s for s in range(self.max_slots) if s not in used), None)

    def settle_launch(self):
        """The match is over once no member is in it any more."""
        if self.launched and not any(m.in_match for m in self.members):
            self.launched = False

    def all_ready(self):
        return len(self.members) >= 2 and all(m.ready for m in self.members)

    def fields(self):
        out = {"lobby_id": self.lobby_id, "session_id": self.session_id,
               "host_endpoint": self.host_endpoint, "guest_endpoint": self.guest_endpoint,
               "player_count": len(self.members), "max_slots": self.max_slots,
               "host_player_id": self.host.player_id if self.host else ""}
        if self.match_caps is not None:
            out["match_caps"] = self.match_caps
        out["slots"] = [m.as_json() for m in sorted(self.members, key=lambda m: m.slot)]
        return out

    def listing(self):
        return {"lobby_id": self.lobby_id, "name": self.name, "game_name": self.game_name,
                "game_version": self.game_version, "player_count": len(self.members),
                "max_slots": self.max_slots, "has_password": bool(self.password),
                "host_endpoint": self.host_endpoint,
                "lan_endpoints": [self.host_endpoint] if is_private(self.host_endpoint) else []}


class Client:
    def __init__(self, ws):
        self.ws = ws
        self.player_id = secrets.token_hex(8)
        self.display_name = ""
        self.lobby = None
        self.peer_ip = ws.remote_address[0] if ws.remote_address else "127.0.0.1"
        # Until the client's first message (its hello) only "welcome" goes
        # out: the 101 answer and what follows it in the same read must fit
        # the client's handshake buffer.
        self.spoke = False

    async def send(self, op, **fields):
        """Sends one message; False when it was held back (before the client
        spoke, or too large for the client's buffer)."""
        if op != "welcome" and not self.spoke:
            log("held back", op, "to", self.player_id, "before its hello")
            return False
        data = encode(op, fields)
        if frame_bytes(data) > MAX_FRAME_PAYLOAD:
            log("not sent:", op, "to", self.player_id, "would be", frame_bytes(data), "bytes, over", MAX_FRAME_PAYLOAD)
            return False
        try:
            await self.ws.send(data)
        except websockets.ConnectionClosed:
            pass
        return True

    def endpoint_from_bind(self, bind):
        host, _, port = bind.rpartition(":")
        if not host or host == "0.0.0.0":
            host = self.peer_ip
        return "%s:%s" % (host, port or "0")


class InputRelay(asyncio.DatagramProtocol):
    """Relays netplay datagrams between the seats of launched matches: a seat's
    address is learned from datagrams with the right magic and session id that
    carry a seat byte (not START or DELAY_SYNC); each datagram goes on to every
    other known seat of its session, from this one socket."""
    MAGIC = b"XOLV"
    START, DELAY_SYNC = 3, 5

    def __init__(self):
        self.sessions = {}  # session id -> {seat: address}
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def open_session(self, session_id):
        self.sessions.setdefault(session_id, {})

    def close_session(self, session_id):
        self.sessions.pop(session_id, None)

    @staticmethod
    def checksum_ok(data):
        h = 0x811C9DC5
        for b in data[:-4]:
            h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
        return struct.unpack("<I", data[-4:])[0] == h

    def datagram_received(self, data, addr):
        if len(data) < 14 or data[:4] != self.MAGIC or not self.checksum_ok(data):
            return
        kind, session_id = struct.unpack_from("<HI", data, 4)
        seats = self.sessions.get(session_id)
        if seats is None:
            return
        if kind not in (self.START, self.DELAY_SYNC) and data[10] < 8:
            seats[data[10]] = addr
        for seat_addr in set(seats.values()):
            if seat_addr != addr:
                self.transport.sendto(data, seat_addr)


class LobbyService:
    def __init__(self, args, relay, relay_endpoint):
        self.args = args
        self.relay = relay
        self.relay_endpoint = relay_endpoint
        self.lobbies = {}
        self.turn_secret = args.turn_secret

    # --- connection -----------------------------------------------------
    async def handler(self, ws, path=None):
        client = Client(ws)
        log("connected", client.player_id, client.peer_ip)
        await client.send("welcome", player_id=client.player_id)
        pinger = None
        try:
            async for raw in ws:
                if not isinstance(raw, str):
                    continue
                if not client.spoke:
                    client.spoke = True
                    if self.args.ping_interval > 0:
                        pinger = asyncio.ensure_future(self.ping(client))
                try:
                    msg = json.loads(raw)
                except ValueError:
                    log("ignored text that is not JSON from", client.player_id)
                    continue
                if isinstance(msg, dict) and isinstance(msg.get("op"), str):
                    await self.dispatch(client, msg)
        except websockets.ConnectionClosed:
            pass
        finally:
            if pinger:
                pinger.cancel()
            await self.leave(client, reply=False)
            log("disconnected", client.player_id)

    async def ping(self, client):
        """Keeps idle connections open through middle boxes: a ping every
        interval once the client spoke (it answers none, so none is awaited)."""
        try:
            while True:
                await asyncio.sleep(self.args.ping_interval)
                await client.ws.ping()
        except (websockets.ConnectionClosed, asyncio.CancelledError):
            pass

    async def dispatch(self, client, msg):
        handler = getattr(self, "op_" + msg["op"], None)
        if handler is None:
            log("ignored op", msg["op"])
            return
        await handler(client, msg)

    async def error(self, client, code):
        await client.send("error", code=code)

    async def update(self, lobby, members=None):
        fields = lobby.fields()
        for m in lobby.members if members is None else members:
            await m.client.send("lobby_update", all_ready=lobby.all_ready(), **fields)

    async def in_lobby(self, client, host_only=False):
        if client.lobby is None:
            await self.error(client, "not_in_lobby")
            return None
        if host_only and client.lobby.host is not client:
            await self.error(client, "not_host")
            return None
        return client.lobby

    # --- points 2, 3 and 7: identity, lists, credentials ----------------
    async def op_hello(self, client, msg):
        client.display_name = name(msg, "display_name")

    async def op_list(self, client, msg):
        game, version = text(msg, "game_name"), text(msg, "game_version", 31)
        rows = []
        # As many lobbies as fit one frame, at most 32.
        for lobby in self.lobbies.values():
            if len(rows) == MAX_LISTED:
                break
            if (game and lobby.game_name != game) or (version and lobby.game_version != version):
                continue
            row = lobby.listing()
            if frame_bytes(encode("lobby_list", {"lobbies": rows + [row]})) > MAX_FRAME_PAYLOAD:
                break
            rows.append(row)
        await client.send("lobby_list", lobbies=rows)

    async def op_get_turn_credentials(self, client, msg):
        if not self.args.turn_host or not self.turn_secret:
            await client.send("turn_credentials", ok=False, error="no_turn_server")
            return
        username = "%d:%s" % (int(time.time()) + self.args.ttl, client.player_id)
        digest = hmac.new(self.turn_secret.encode(), username.encode(), hashlib.sha1).digest()
        await client.send("turn_credentials", ok=True, stun_host=self.args.turn_host,
                          stun_port=self.args.turn_port, turn_host=self.args.turn_host,
                          turn_port=self.args.turn_port, username=username,
                          password=base64.b64encode(digest).decode(), ttl_secs=self.args.ttl)

    # --- point 4: create and join ----------------------------------------
    async def op_create(self, client, msg):
        if client.lobby is not None:
            return await self.error(client, "already_in_lobby")
        if len(self.lobbies) >= self.args.lobby_limit:
            return await self.error(client, "lobby_limit")
        lobby = Lobby(secrets.token_hex(6), name(msg, "name") or "Lobby", text(msg, "password"),
                      clamp(msg.get("max_slots"), 2, 8, 2), text(msg, "game_name"),
                      text(msg, "game_version", 31) or "dev", text(msg, "disc_fp", 64))
        if name(msg, "display_name"):
            client.display_name = name(msg, "display_name")
        lobby.match_caps = match_caps(msg)
        lobby.members.append(Member(client, 0))
        lobby.host_endpoint = client.endpoint_from_bind(text(msg, "host_bind") or "0.0.0.0:7777")
        self.lobbies[lobby.lobby_id] = lobby
        client.lobby = lobby
        log("lobby", lobby.lobby_id, "created by", client.player_id)
        await client.send("created", local_slot=0, **lobby.fields())

    async def op_join(self, client, msg):
        lobby = self.lobbies.get(text(msg, "lobby_id", 39))
        code = None
        if client.lobby is not None:
            code = "already_in_lobby"
        elif lobby is None:
            code = "gone"
        elif lobby.password and not secrets.compare_digest(text(msg, "password"), lobby.password):
            code = "bad_password"
        elif lobby.game_name and text(msg, "game_name") and text(msg, "game_name") != lobby.game_name:
            code = "game_mismatch"
        elif (text(msg, "game_version", 31) or "dev") != lobby.game_version:
            code = "version_mismatch"
        elif lobby.disc_fp and text(msg, "disc_fp", 64) and text(msg, "disc_fp", 64) != lobby.disc_fp:
            code = "disc_mismatch"
        elif lobby.free_slot() is None:
            code = "full"
        if code:
            return await self.error(client, code)
        if name(msg, "display_name"):
            client.display_name = name(msg, "display_name")
        slot = lobby.free_slot()
        lobby.members.append(Member(client, slot))
        client.lobby = lobby
        if len(lobby.members) == 2:
            lobby.guest_endpoint = client.endpoint_from_bind(text(msg, "guest_bind") or "0.0.0.0:7778")
        await client.send("joined", local_slot=slot, **lobby.fields())
        await self.update(lobby)

    # --- point 5: changes inside a lobby ---------------------------------
    async def op_set_ready(self, client, msg):
        lobby = await self.in_lobby(client)
        if not lobby:
            return
        member = lobby.member(client)
        member.ready = msg.get("ready") is True
        member.bios_offer = bios_offer(msg)
        if not lobby.launched:
            await self.update(lobby)
            return
        # After a launch a member not ready is back in the lobby. Readiness is
        # answered only to members back there: one still launching must see
        # no update that could move its match off the relay it launched with.
        if not member.ready:
            member.in_match = False
        lobby.settle_launch()
        if not lobby.launched:
            await self.update(lobby)
        else:
            await self.update(lobby, [m for m in lobby.members if not m.in_match])

    async def op_set_match_caps(self, client, msg):
        lobby = await self.in_lobby(client, host_only=True)
        if lobby and match_caps(msg) is not None:
            lobby.match_caps = match_caps(msg)
            await self.update(lobby)

    async def op_move(self, client, msg):
        lobby = await self.in_lobby(client, host_only=True)
        if not lobby:
            return
        src, dst = clamp(msg.get("from_slot"), -1, 99, -1), clamp(msg.get("to_slot"), -1, 99, -1)
        moving = next((m for m in lobby.members if m.slot == src), None)
        if moving is None or not 0 <= dst < lobby.max_slots or src == dst:
            return await self.error(client, "bad_slot")
        other = next((m for m in lobby.members if m.slot == dst), None)
        if other:
            other.slot = src
        moving.slot = dst
        await self.update(lobby)

    async def op_kick(self, client, msg):
        lobby = await self.in_lobby(client, host_only=True)
        if not lobby:
            return
        slot = clamp(msg.get("slot"), -1, 99, -1)
        target = next((m for m in lobby.members if m.slot == slot and m.client is not client), None)
        if target is None:
            return await self.error(client, "bad_slot")
        lobby.members.remove(target)
        lobby.settle_launch()
        target.client.lobby = None
        await target.client.send("kicked")
        await self.update(lobby)

    # --- points 6 and 8: signals, endpoints, path reports ----------------
    async def op_signal(self, client, msg):
        lobby = await self.in_lobby(client)
        if not lobby:
            return
        fields = {"lobby_id": lobby.lobby_id, "from_player_id": client.player_id,
                  "type": clamp(msg.get("type"), -2**31, 2**31 - 1, 0),
                  "flag": clamp(msg.get("flag"), -2**31, 2**31 - 1, 0), "text": text(msg, "text", 8192)}
        if frame_bytes(encode("signal", fields)) > MAX_FRAME_PAYLOAD:
            # Too long for the members' buffers: refused to its sender only.
            return await self.error(client, "signal_too_long")
        for m in lobby.members:
            if m.client is not client:
                await m.client.send("signal", **fields)

    async def op_set_host_endpoint(self, client, msg):
        lobby = await self.in_lobby(client, host_only=True)
        if lobby and endpoint_port(text(msg, "host_endpoint")):
            lobby.host_endpoint = text(msg, "host_endpoint")
            await client.send("host_endpoint_ok")
            await self.update(lobby)

    async def op_path_report(self, client, msg):
        log("path_report", client.player_id, text(msg, "path", 15))

    # --- points 9 and 10: start, leave -----------------------------------
    async def op_start(self, client, msg):
        lobby = await self.in_lobby(client, host_only=True)
        if not lobby:
            return
        if match_caps(msg) is not None:
            lobby.match_caps = match_caps(msg)
        self.relay.open_session(lobby.session_id)
        lobby.launched = True
        for m in lobby.members:
            m.in_match = True
        fields = lobby.fields()
        for m in lobby.members:
            await m.client.send("launch", relay_endpoint=self.relay_endpoint, transport="sfu", **fields)

    async def op_leave(self, client, msg):
        await self.leave(client, reply=True)

    async def leave(self, client, reply):
        lobby = client.lobby
        if lobby is None:
            return
        client.lobby = None
        if reply:
            await client.send("left")
        if lobby.host is client:
            del self.lobbies[lobby.lobby_id]
            self.relay.close_session(lobby.session_id)
            for m in lobby.members[1:]:
                m.client.lobby = None
                await m.client.send("lobby_closed")
            return
        lobby.members.remove(lobby.member(client))
        lobby.settle_launch()
        await self.update(lobby)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Stand-in online lobby service")
    p.add_argument("--host", default="127.0.0.1", help="listening address (WebSocket and UDP relay)")
    p.add_argument("--ws-port", type=int, default=8765)
    p.add_argument("--udp-port", type=int, default=0, help="UDP input relay port (0: any free port)")
    p.add_argument("--relay-host", default="", help="relay host told to players (default: --host)")
    p.add_argument("--turn-host", default="")
    p.add_argument("--turn-port", type=int, default=3478)
    p.add_argument("--turn-secret-file", default="", help="file holding the TURN REST secret")
    p.add_argument("--ttl", type=int, default=86400, help="lifetime of TURN credentials in seconds")
    p.add_argument("--lobby-limit", type=int, default=256)
    p.add_argument("--ping-interval", type=float, default=0,
                   help="seconds between WebSocket pings (0: none; the client answers none)")
    args = p.parse_args(argv)
    args.turn_secret = os.environ.get("LOBBY_TURN_SECRET", "")
    if args.turn_secret_file:
        with open(args.turn_secret_file, encoding="utf-8") as f:
            args.turn_secret = f.read().strip()
    return args


async def serve(args):
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for signo in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signo, lambda: stop.done() or stop.set_result(None))
    udp_transport, relay = await loop.create_datagram_endpoint(InputRelay, local_addr=(args.host, args.udp_port))
    udp_port = udp_transport.get_extra_info("sockname")[1]
    relay_host = args.relay_host or args.host
    service = LobbyService(args, relay, "%s:%d" % (relay_host, udp_port))
    # Pings only from the service's own loop, after the client's hello.
    async with websockets.serve(service.handler, args.host, args.ws_port, ping_interval=None,
                                max_size=65536) as server:
        ws_port = server.sockets[0].getsockname()[1]
        print("listening ws=%d udp=%d" % (ws_port, udp_port), flush=True)
        log("listening on %s ws=%d udp=%d" % (args.host, ws_port, udp_port))
        await stop
    udp_transport.close()
    log("stopped")


def main(argv=None):
    asyncio.run(serve(parse_args(sys.argv[1:] if argv is None else argv)))


if __name__ == "__main__":
    main()
