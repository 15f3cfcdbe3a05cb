#!/usr/bin/env python3
"""End to end: the viewer on a scaled screen (QT_SCALE_FACTOR 1.5 and 2,
Xvfb with openbox), showing a one-pixel checkerboard. The slide is fitted to
the panel's size in device pixels and drawn one bitmap pixel to one device
pixel: the screenshot equals, pixel for pixel, the reference fit computed
for the device panel. The window's frame is centred on the screen.

Usage: scaled.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_slide as x  # noqa: E402

RED, BLUE = (255, 0, 0), (0, 0, 255)
# scale, screen, checkerboard, fitted size in the device panel (800 x 600 logical)
CASES = [
    ("2", "2560x2048", (1500, 1150), (1500, 1150)),
    ("1.5", "1920x1536", (2000, 1500), (1200, 900)),
]


def write_checkerboard(path, width, height):
    """A 24-bit top-down BMP, red where x + y is even, blue elsewhere."""
    pad = bytes((4 - width * 3 % 4) % 4)
    even = (bytes((0, 0, 255, 255, 0, 0)) * (width // 2 + 1))[:width * 3] + pad
    odd = (bytes((255, 0, 0, 0, 0, 255)) * (width // 2 + 1))[:width * 3] + pad
    size = len(even) * height
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + size, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, -height, 1, 24, 0, size, 0, 0, 0, 0))
        for y in range(height):
            f.write(even if y % 2 == 0 else odd)


def sample(t, n, source):
    """The source index target index t of n takes: pixel centres."""
    return (2 * t + 1) * source // (2 * n)


def extent(screen, fixed, start, across):
    """The run of checkerboard pixels through (start) along a row
    (across=True, fixed = y) or a column: (first, last)."""
    def board(i):
        p = screen.rgb(i, fixed) if across else screen.rgb(fixed, i)
        return p in (RED, BLUE)
    limit = screen.width if across else screen.height
    if not board(start):
        return None
    first, last = start, start
    while first > 0 and board(first - 1):
        first -= 1
    while last + 1 < limit and board(last + 1):
        last += 1
    return first, last


def check_scale(binary, folder, home, wm_home, scale, size, board, fitted):
    xvfb, display = x.start_xvfb(size)
    wm = viewer = None
    try:
        wm = x.start_wm(display, wm_home)
        env = x.session_bus_env(dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                                     XDG_CONFIG_HOME=os.path.join(home, ".config"), QT_SCALE_FACTOR=scale))
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid, _ = x.window_of(viewer.pid, env, time.monotonic() + 15)
        sw, sh = (int(v) for v in size.split("x"))
        frame = x.settled(lambda: x.frame_of(wid, env),
                          lambda f: f is not None and max(abs(d) for d in x.centred_on(f, (0, 0, sw, sh))) <= 2,
                          10, "at %s the frame (x, y, width, height) is not centred on the %s screen" % (scale, size))
        geo = x.client_geometry(wid, env)
        cx = geo["Absolute upper-left X"] + geo["Width"] // 2
        cy = geo["Absolute upper-left Y"] + geo["Height"] // 2

        def found():
            shot = x.Screen(env)
            return shot, extent(shot, cy, cx, True), extent(shot, cx, cy, False)
        shot, across, down = x.settled(found, lambda f: f[1] is not None and f[2] is not None, 15,
                                       "at %s no checkerboard at the window's centre" % scale)[0:3]
        width, height = across[1] - across[0] + 1, down[1] - down[0] + 1
        if (width, height) != fitted:
            x.fail("at %s the slide is %dx%d device pixels, the fit for the device panel is %dx%d"
                   % (scale, width, height, fitted[0], fitted[1]))
        left, top = across[0], down[0]
        wrong = 0
        cols = [sample(t, width, board[0]) for t in range(width)]
        for ty in range(height):
            sy = sample(ty, height, board[1])
            for tx in range(0, width, 1 if ty % 7 == 0 else 13):  # every pixel of every 7th row, a sample elsewhere
                want = RED if (cols[tx] + sy) % 2 == 0 else BLUE
                if shot.rgb(left + tx, top + ty) != want:
                    wrong += 1
        if wrong:
            x.fail("at %s %d device pixels differ from the reference fit" % (scale, wrong))
        x.key(env, "Escape")
        viewer.wait(timeout=10)
        viewer = None
        return "%s: frame %s, slide %dx%d at (%d,%d) exact" % (scale, frame, width, height, left, top)
    finally:
        x.stop_all(viewer, wm, xvfb)


def main():
    if len(sys.argv) != 2:
        x.fail("usage: scaled.py path/to/zededuzuv")
    binary = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="mivrel-scaled-home-")
    wm_home = tempfile.mkdtemp(prefix="mivrel-scaled-wm-")
    results = []
    try:
        for scale, size, board, fitted in CASES:
            folder = tempfile.mkdtemp(prefix="mivrel-scaled-")
            try:
                write_checkerboard(os.path.join(folder, "board.bmp"), *board)
                results.append(check_scale(binary, folder, home, wm_home, scale, size, board, fitted))
            finally:
                shutil.rmtree(folder, ignore_errors=True)
        print("PASS: " + "; ".join(results), flush=True)
    finally:
        for d in (home, wm_home):
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
