#!/usr/bin/env python3
"""The GUI thread on slow storage: the real viewer under Xvfb shows a folder
of 1600 x 1200 BMP slides whose every existence test, open and read takes
MS milliseconds more (the shim of tests/e2e, in its slow mode). strace
watches the main thread's event loop; the longest stretch between two of its
polls is the longest the window went without painting or taking a key.

    bench/slow_storage.py [BUILD_DIR] [MS] [SECONDS]

Prints the longest stall and the 99th percentile of stalls. Needs Xvfb,
openbox, xdotool and strace.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from first_slide import start_xvfb, start_wm, stop_all, window_of, write_bmp  # noqa: E402

POLL = re.compile(r"^(\d+\.\d+) (?:poll|ppoll)\(.*<(\d+\.\d+)>$")


def stalls(trace):
    """The stretches (seconds) between the end of one poll and the start of the next."""
    out, end = [], None
    with open(trace) as f:
        for line in f:
            m = POLL.match(line.strip())
            if not m:
                continue
            start, took = float(m.group(1)), float(m.group(2))
            if end is not None:
                out.append(start - end)
            end = start + took
    return out


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build"))
    ms = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 8
    viewer_bin = os.path.join(build, "qt", "zededuzuv")
    shim = os.path.join(build, "tests", "e2e", "libe2e_block_reads.so")
    for path in (viewer_bin, shim):
        if not os.path.exists(path):
            sys.exit("slow_storage.py: %s not found; build zededuzuv and e2e_block_reads first" % path)
    if not shutil.which("strace"):
        sys.exit("slow_storage.py: strace not found")
    folder = tempfile.mkdtemp(prefix="mivrel-slow-")
    scratch = tempfile.mkdtemp(prefix="mivrel-slow-home-")
    xvfb, display = start_xvfb()
    wm = viewer = tracer = None
    try:
        for i in range(6):
            write_bmp(os.path.join(folder, "slide%d.bmp" % i), 1600, 1200, (40 * i, 200 - 30 * i, 90))
        wm = start_wm(display, scratch)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=scratch,
                   XDG_CONFIG_HOME=os.path.join(scratch, ".config"), LD_PRELOAD=shim,
                   MIVREL_BLOCK_DIR=os.path.realpath(folder), MIVREL_BLOCK_CALL="slow", MIVREL_BLOCK_MS=str(ms))
        viewer = subprocess.Popen([viewer_bin], cwd=folder, env=env)
        window_of(viewer.pid, env, time.monotonic() + 15)
        trace = os.path.join(scratch, "trace")
        # The main thread only (its ID is the process's): the event loop.
        tracer = subprocess.Popen(["strace", "-ttt", "-T", "-e", "trace=poll,ppoll", "-o", trace,
                                   "-p", str(viewer.pid)], stderr=subprocess.DEVNULL)
        time.sleep(seconds)
        tracer.terminate()
        tracer.wait()
        tracer = None
        gaps = sorted(stalls(trace))
        if not gaps:
            sys.exit("slow_storage.py: no polls traced")
        p99 = gaps[min(len(gaps) - 1, int(len(gaps) * 0.99))]
        print("storage %d ms a call, %.0f s of 1 s ticks over 1600x1200 BMPs: longest GUI stall %.1f ms, "
              "99th percentile %.1f ms, %d polls" % (ms, seconds, gaps[-1] * 1000, p99 * 1000, len(gaps) + 1))
    finally:
        if tracer is not None:
            tracer.kill()
        stop_all(viewer, wm, xvfb)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
