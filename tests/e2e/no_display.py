#!/usr/bin/env python3
"""End to end: without a usable display the viewer says so in one line of its
own, naming the variable to set, and exits 1 (no abort, no page of Qt's).

Usage: no_display.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed.
"""
import os
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def free_display():
    """An X display number nothing listens on."""
    for n in range(87, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            return ":%d" % n
    fail("no free display number")


def main():
    viewer = sys.argv[1]
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    runtime = tempfile.mkdtemp(prefix="mivrel-nodisplay-")
    os.chmod(runtime, 0o700)
    base["XDG_RUNTIME_DIR"] = runtime
    display = free_display()
    cases = [
        ("no display set", {}, "DISPLAY"),
        ("a display that is not there", {"DISPLAY": display}, display),
        ("a Wayland display that is not there", {"WAYLAND_DISPLAY": "mivrel-none", "QT_QPA_PLATFORM": "wayland"},
         "WAYLAND_DISPLAY"),
    ]
    with tempfile.TemporaryDirectory() as folder:
        for what, extra, named in cases:
            env = dict(base, **extra)
            run = subprocess.run([viewer], cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 timeout=30)
            err = run.stderr.decode(errors="replace")
            lines = err.splitlines()
            if run.returncode != 1:
                fail("%s: exit %d, expected 1; it said %r" % (what, run.returncode, err))
            if len(lines) != 1 or not lines[0].startswith("zededuzuv: ") or named not in lines[0]:
                fail("%s: expected one line of ours naming %s; it said %r" % (what, named, err))
            if run.stdout:
                fail("%s: wrote to standard output: %r" % (what, run.stdout))
            if os.listdir(folder):
                fail("%s: left %s in its folder" % (what, os.listdir(folder)))
            print("ok  %s: exit 1, %r" % (what, lines[0]), flush=True)
    os.rmdir(runtime)


if __name__ == "__main__":
    main()
