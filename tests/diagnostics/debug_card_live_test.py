#!/usr/bin/python3
"""A debugger session over a guest program that talks to a memory card and a
pad on the SIO: psxtovrel-run runs card_pad.exe with --debug-port and its
cards in a fresh folder (the runtime writes the formatted card file), and this
client watches the card transactions, the card's bytes, the data the program
received and the pad's poll bytes. Every answer, those written over several
lines included, parses as one document with the json module.

usage: debug_card_live_test.py RUNNER CARD_PAD_EXE WORKDIR
"""
import os
import shutil
import struct
import subprocess
import sys
import time

from debug_wire import ask, check, finish, serving

RUNNER, PROGRAM, WORKDIR = sys.argv[1:4]
RESULTS = 0x801F0004  # psx_guest_results[]
CARD_SECTOR = 0x141


def pattern(i):
    return (0x21 + i * 7) & 0xFF


def results(port, count=8):
    r = ask(port, cmd="read_ram", addr="%08X" % RESULTS, len=4 * count)
    return list(struct.unpack("<%dI" % count, bytes.fromhex(r["hex"]))) if r and r.get("ok") else [0] * count


shutil.rmtree(WORKDIR, ignore_errors=True)
os.makedirs(WORKDIR)
cards = os.path.join(WORKDIR, "cards")


def launch(port):
    shutil.rmtree(cards, ignore_errors=True)  # each try starts with the runtime's own card file
    log = open(os.path.join(WORKDIR, "runner.log"), "w")
    return subprocess.Popen([RUNNER, PROGRAM, "--cards", cards, "--vblanks", "1000000", "--out",
                             os.path.join(WORKDIR, "out"), "--debug-port", str(port)],
                            stdout=log, stderr=subprocess.STDOUT, cwd=WORKDIR)


with serving(launch, "the runner") as (proc, port):
    # The card work is done within a few VBlanks; then the program polls the pad.
    deadline = time.time() + 120
    res = results(port)
    while time.time() < deadline and (res[0] == 0 or res[4] < 3):
        time.sleep(0.05)
        res = results(port)
    check(res[0] == 1, "the program's card work ended with %#x" % res[0])
    check(res[1] == ord("M") | ord("C") << 8, "the header frame the program read: %#x" % res[1])
    check(res[2] == 0x47 and res[3] == 1, "the write was taken (%#x) and read back (%d)" % (res[2], res[3]))
    frame = res[6] & 0x1FFFFF  # the buffer the card's answers land in

    # The transactions: the header read, the write and the read back, each
    # closed as a success with its sector; the bytes sent and received.
    r = ask(port, cmd="card_txn_dump", count=16)
    txns = (r or {}).get("entries", [])
    check(r and r["total_closed"] == 3 and r["emitted"] == 3, "card_txn_dump: %s" % str(r)[:300])
    shape = [(t["cmd"], t["sector"], t["end_reason"], t["slot"]) for t in txns]
    check(shape == [("0x52", "0x0000", "success", 0), ("0x57", "0x%04X" % CARD_SECTOR, "success", 0),
                    ("0x52", "0x%04X" % CARD_SECTOR, "success", 0)], "the transactions: %s" % shape)
    if len(txns) == 3:
        write, back = txns[1], txns[2]
        check(write["bytes"] == 138 and write["tx"][6:10] == ["0x%02X" % pattern(i) for i in range(4)],
              "the write's bytes: %d, %s" % (write["bytes"], write["tx"][:10]))
        check(back["bytes"] == 140 and back["rx"][10:14] == ["0x%02X" % pattern(i) for i in range(4)]
              and back["rx"][-1] == "0x47", "the read back's bytes: %d, %s" % (back["bytes"], back["rx"][:14]))
        check(back["acks"] >= 0 and txns[0]["start_byte_seq"] < write["start_byte_seq"] < back["start_byte_seq"],
              "the transactions in order of their bytes")
    r = ask(port, cmd="card_txn_dump", slot=1)
    check(r and r["emitted"] == 0 and r["entries"] == [] and r["total_closed"] == 3, "slot 2's transactions: %s" % r)

    # The card as the runtime holds it is the card file, the written sector included.
    on_disk = open(os.path.join(cards, "card1.mcd"), "rb").read()
    check(len(on_disk) == 131072 and on_disk[:2] == b"MC", "the card file the runtime wrote")
    for offset, length in ((0, 256), (CARD_SECTOR * 128, 128), (131072 - 72, 500)):
        r = ask(port, cmd="card_buffer_dump", slot=0, offset=offset, len=length)
        got = bytes.fromhex(r["hex"]) if r and r.get("ok") else b""
        check(got == on_disk[offset:offset + length], "card_buffer_dump at %d: %d bytes" % (offset, len(got)))
    check(on_disk[CARD_SECTOR * 128:CARD_SECTOR * 128 + 128] == bytes(pattern(i) for i in range(128)),
          "the program's sector in the card file")
    r = ask(port, cmd="mc_status")
    check(r and r["slot0"]["magic"] == "MC" and r["slot0"]["present"] and r["slot0"]["path"].endswith("card1.mcd"),
          "mc_status: %s" % r)

    # The bytes the program received from the card went to its buffer.
    r = ask(port, cmd="card_data_writes", count=4096)
    writes = (r or {}).get("entries", [])
    into = [w for w in writes if frame <= int(w["addr"], 16) & 0x1FFFFF < frame + 140]
    check(r and r["avail"] > 0 and len(into) >= 128, "card_data_writes into the buffer at %#x: %d of %d" %
          (frame, len(into), len(writes)))
    stored = {}  # the last store at each place: the read back's
    for w in into:
        stored[(int(w["addr"], 16) & 0x1FFFFF) - frame] = int(w["value"], 16)
    check([stored.get(10 + i) for i in range(128)] == [pattern(i) for i in range(128)],
          "the read back's bytes as stored: %s" % [stored.get(10 + i) for i in range(8)])
    r = ask(port, cmd="card_read_summary")
    sectors = [(e["cmd"], e["sector"]) for e in (r or {}).get("entries", [])]
    check(sectors == [("0x52", 0), ("0x52", CARD_SECTOR)], "card_read_summary: %s" % sectors)
    check(r and r["entries"][0]["data_peek"] == on_disk[:16].hex().upper() and
          r["entries"][1]["data_peek"] == "".join("%02X" % pattern(i) for i in range(16)),
          "the sectors' first bytes: %s" % str(r)[:300])
    r = ask(port, cmd="card_read_summary_reset")
    check(r == {"id": 0, "ok": True}, "card_read_summary_reset: %s" % r)
    r = ask(port, cmd="card_read_summary")
    check(r and r["count"] == 0 and r["entries"] == [], "card_read_summary after its reset: %s" % r)

    # The pad polls: 0x01 then 0x42 on the wire, in order, answered by the pad.
    r = ask(port, cmd="sio_trace", count=64)
    trace = (r or {}).get("entries", [])
    check(r and r["count"] == len(trace) == 64 and [e["seq"] for e in trace] == sorted(e["seq"] for e in trace),
          "sio_trace: %s" % str(r)[:300])
    polls = [i for i in range(len(trace) - 1) if trace[i]["tx"] == "0x01" and trace[i + 1]["tx"] == "0x42"]
    check(len(polls) >= 2 and all(trace[i + 1]["rx"] == "0x41" and trace[i + 2]["rx"] == "0x5A" for i in polls
                                  if i + 2 < len(trace)), "the pad's exchange bytes: %s" % [e["tx"] for e in trace[:12]])
    if polls:
        seq = trace[polls[0]]["seq"]
        r = ask(port, cmd="sio_trace_window", seq=seq, before=0, after=1)
        check(r and [e["tx"] for e in r["entries"]] == ["0x01", "0x42"], "sio_trace_window: %s" % str(r)[:300])
    r = ask(port, cmd="sio_state")
    check(r and r["mc_reads"] == 2 and r["mc_read_done"] == 2 and r["mc_aborts"] == 0, "sio_state: %s" % r)
    for cmd in ("sio_irq_dump", "sio_arm_audit", "card_handoff", "imask_trace", "card_trace_dump", "pace_state",
                "evcb_snapshot", "card_mgr_trace", "sio_pc_trace", "chain_trace"):
        r = ask(port, cmd=cmd)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
    r = ask(port, cmd="sio_irq_dump", count=400)
    sources = {e["src"] for e in (r or {}).get("entries", [])}
    check(sources == {"card", "pad"}, "the port's interrupts name both devices: %s" % sources)

    ask(port, cmd="card_data_writes_reset")
    r = ask(port, cmd="card_data_writes")
    check(r and r["total_seq"] == 0 and r["entries"] == [], "card_data_writes after its reset: %s" % r)

finish()
