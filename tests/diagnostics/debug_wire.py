"""What the debug server's Python clients share: the check list, a loopback
port held for the server, one request per connection, and answers parsed
with json."""
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import time

failures = []


def own_program(program, folder):
    """A hard link (or copy) of `program` in `folder`, with the BIOS folder the
    program finds above itself linked beside it: a player's settings and
    sidecar files beside the built program play no part in the test, and the
    test leaves none there."""
    os.makedirs(folder, exist_ok=True)
    program = os.path.realpath(program)
    own = os.path.join(folder, os.path.basename(program))
    if os.path.lexists(own):
        os.unlink(own)  # a link to an older build
    try:
        os.link(program, own)
    except OSError:
        shutil.copy2(program, own)
    above = os.path.dirname(program)
    while True:
        if os.path.isdir(os.path.join(above, "bios")):
            if not os.path.exists(os.path.join(folder, "bios")):
                os.symlink(os.path.join(above, "bios"), os.path.join(folder, "bios"))
            break
        if os.path.dirname(above) == above:
            break
        above = os.path.dirname(above)
    return own


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def held_port():
    """A loopback port and the socket that holds it: bound with SO_REUSEADDR
    and not listening, so no other bind and no outgoing connection takes the
    port, while the debug server (which sets SO_REUSEADDR too) can bind and
    listen on it. Close the socket once the server answers."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    return s.getsockname()[1], s


def exchange(port, data, timeout=30.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(data)
    s.shutdown(socket.SHUT_WR)  # a line without its newline ends here
    chunks = []
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        chunks.append(b)
    s.close()
    return b"".join(chunks)


def ask(port, **request):
    """The answer as parsed JSON; None when there is none or it does not parse."""
    raw = exchange(port, (json.dumps(request) + "\n").encode())
    text = raw.decode("latin-1")
    try:
        return json.loads(text) if text.strip() else None
    except ValueError:
        check(False, "answer to %s does not parse: %r" % (request.get("cmd"), text[:200]))
        return None


def finish():
    if failures:
        sys.exit("%d checks failed" % len(failures))
    print("all checks passed")


def wait_for(what, test, timeout=90):
    """test()'s first true answer, polled every 0.1 s; None (a failed check) after the timeout."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = test()
        if r:
            return r
        time.sleep(0.1)
    check(False, "timed out waiting for " + what)
    return None


def start_serving(launch, what, timeout=30):
    """Starts `launch(port)` (a Popen) on a held port and waits until its
    debug server answers a ping; returns (process, port). Exits when the
    process ends or does not answer in time."""
    port, holder = held_port()
    try:
        proc = launch(port)
        deadline = time.time() + timeout
        while time.time() < deadline and proc.poll() is None:
            try:
                if b"pong" in exchange(port, b'{"cmd":"ping"}\n', timeout=2):
                    return proc, port
            except OSError:
                time.sleep(0.05)
    finally:
        holder.close()
    code = proc.poll()
    if code is None:
        proc.kill()
        proc.wait()
    sys.exit("%s's debug server never answered (%s)" % (what, "it ended with %s" % code if code is not None
                                                          else "no answer in %d s" % timeout))


RUN_REPORT = "psx_last_run_report.json"


def quit_and_wait(proc, port, timeout=60):
    """Asks the process to quit: it must answer, end with exit code 0 and
    leave in its working folder the run report of an ordinary end that the
    debugger's quit started (a report an earlier run left there is removed
    first, so it cannot pass for this one's)."""
    try:
        report = os.path.join(os.readlink("/proc/%d/cwd" % proc.pid), RUN_REPORT)
    except OSError:
        report = None  # it ended before the quit: the checks below fail
    if report and os.path.exists(report):
        os.remove(report)
    r = ask(port, cmd="quit", id=9)
    check(r == {"id": 9, "ok": True}, "quit answers: %s" % r)
    try:
        code = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "the run ends with 0 after quit (got %s)" % code)
    try:
        with open(report or "") as f:
            got = json.load(f)
    except (OSError, ValueError) as e:
        got = {"unreadable": str(e)}
    check(got.get("reason") == "atexit" and got.get("exit_origin") == "tcp_quit",
          "the run report after quit: %s" % {k: got.get(k) for k in ("reason", "exit_origin", "unreadable")})


@contextlib.contextmanager
def serving(launch, what):
    """start_serving for a with-block: gives (process, port), quits the
    process at the block's end and kills it when it lives on (or the block
    failed)."""
    proc, port = start_serving(launch, what)
    try:
        yield proc, port
        quit_and_wait(proc, port)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
