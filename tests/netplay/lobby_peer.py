#!/usr/bin/python3
"""A second lobby player for the lobby client tests: joins a lobby of the
stand-in service under a given display name, says it is ready, waits a
moment and leaves. Prints "joined SLOT" and "left".

Usage: lobby_peer.py URL LOBBY_ID DISPLAY_NAME
"""
import asyncio
import json
import sys

import websockets


async def main(url, lobby_id, name):
    async with websockets.connect(url, ping_interval=None) as ws:
        async def expect(op):
            while True:
                msg = json.loads(await asyncio.wait_for(ws.recv(), 5))
                if msg["op"] == op:
                    return msg

        async def send(op, **fields):
            await ws.send(json.dumps(dict(op=op, **fields)))

        await expect("welcome")
        await send("hello", display_name=name)
        await send("join", lobby_id=lobby_id, display_name=name, game_name="Demo", game_version="1.0")
        print("joined", (await expect("joined"))["local_slot"], flush=True)
        await send("set_ready", ready=True)
        await asyncio.sleep(0.8)
        await send("leave")
        await expect("left")
        print("left", flush=True)


asyncio.run(main(*sys.argv[1:4]))
