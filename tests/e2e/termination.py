#!/usr/bin/env python3
"""End to end: SIGTERM, SIGINT and SIGHUP end the real viewer as a close
does, also while a message box is open. It is started (on Qt's offscreen platform) in a folder that holds
leftover temporary pictures; after the signal it must be gone, ended by that
signal, with both temporary pictures deleted by its close path.

Usage: termination.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def catches(pid, sig):
    """Whether process `pid` has a handler for `sig` (its SigCgt mask)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (sig - 1)) & 1 == 1
    except OSError:
        pass
    return False


def run_once(viewer, sig, undecodable=False):
    with tempfile.TemporaryDirectory() as folder:
        if undecodable:
            # The first tick finds no picture in it and opens its message box.
            with open(os.path.join(folder, "bad.jpg"), "wb") as f:
                f.write(b"not a picture at all")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        proc = subprocess.Popen([viewer], cwd=folder, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Signalled once it catches the signal: from then on a signal is
        # noted and waits for the event loop, however early it comes.
        deadline = time.monotonic() + 20
        while not catches(proc.pid, sig):
            if proc.poll() is not None:
                fail("the viewer ended by itself: " + proc.stderr.read().decode(errors="replace"))
            if time.monotonic() > deadline:
                proc.kill()
                fail("the viewer never installed its handler for %s" % sig.name)
            time.sleep(0.02)
        temps = [os.path.join(folder, n) for n in ("Sumtmp.bmp", "Sumtmp.jpg")]
        for t in temps:
            with open(t, "wb") as f:
                f.write(b"deciphered picture")
        if undecodable:
            time.sleep(2.0)  # past the first tick: its box is open
        proc.send_signal(sig)
        try:
            rc = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            fail("%s did not end the viewer" % sig.name)
        if rc != -sig:
            fail("%s: the viewer ended with %d, not by the signal" % (sig.name, rc))
        left = [t for t in temps if os.path.exists(t)]
        if left:
            fail("%s left %s" % (sig.name, ", ".join(map(os.path.basename, left))))
        print("ok  %s%s: ended by the signal, temporary pictures deleted"
              % (sig.name, " with a message box open" if undecodable else ""), flush=True)


def main():
    viewer = sys.argv[1]
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        run_once(viewer, sig)
    # A box waits for the user in a loop of its own: the signal ends that too,
    # and the box the loader would open next.
    run_once(viewer, signal.SIGTERM, undecodable=True)


if __name__ == "__main__":
    main()
