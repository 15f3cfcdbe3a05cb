#!/usr/bin/env python3
"""End to end: a held space key under the X server's own key repeat, over
slides that load slowly (large progressive photos, the viewer on one core
so nothing is decoded ahead), in manual mode. Repeats that pile up while a
slide loads step once, so once the key is let go the show stops with the
slide being loaded instead of flipping on through every repeat; presses
typed one by one each still step.

Usage: held_key.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb, cjpeg or taskset).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_slide as x  # noqa: E402

W, H = 4000, 3000
SQUARE = 400
COLOURS = [(200, 40, 30), (30, 160, 60), (40, 60, 190)]


def write_photo(path, rgb, work):
    """A progressive JPEG of noise (slow to decode) with a flat square of
    `rgb` in the middle, by which the slide is known on the screen."""
    noise = os.urandom(W * 3 * 2)
    top, left = (H - SQUARE) // 2, (W - SQUARE) // 2
    flat = bytes(rgb) * SQUARE
    ppm = os.path.join(work, "in.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H))
        for y in range(H):
            start = (y * 7919) % W * 3
            row = noise[start:start + W * 3]
            if top <= y < top + SQUARE:
                row = row[:left * 3] + flat + row[(left + SQUARE) * 3:]
            f.write(row)
    subprocess.run(["cjpeg", "-quality", "95", "-progressive", "-outfile", path, ppm], check=True)
    os.remove(ppm)


def slide_of(rgb):
    """Which slide's square a colour is (JPEG moves it a little), or None."""
    for i, c in enumerate(COLOURS):
        if max(abs(a - b) for a, b in zip(rgb, c)) <= 12:
            return i
    return None


def main():
    if len(sys.argv) != 2:
        x.fail("usage: held_key.py path/to/zededuzuv")
    for tool in ("cjpeg", "taskset"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool, flush=True)
            sys.exit(x.SKIP)
    binary = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="mivrel-held-")
    home = tempfile.mkdtemp(prefix="mivrel-held-home-")
    wm_home = tempfile.mkdtemp(prefix="mivrel-held-wm-")
    xvfb, display = x.start_xvfb()
    viewer = wm = None
    try:
        for i, rgb in enumerate(COLOURS):
            write_photo(os.path.join(folder, "%d.jpg" % i), rgb, home)
        wm = x.start_wm(display, wm_home)
        env = x.session_bus_env(dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                                     XDG_CONFIG_HOME=os.path.join(home, ".config")))
        viewer = subprocess.Popen(["taskset", "-c", "0", binary], cwd=folder, env=env)
        wid, geo = x.window_of(viewer.pid, env, time.monotonic() + 15)
        left = geo["Absolute upper-left X"]
        top = geo["Absolute upper-left Y"] + geo["Height"] - x.CLIENT_H
        centre = lambda: slide_of(x.Screen(env).rgb(left + x.PANEL_W // 2, top + x.PANEL_H // 2))
        x.settled(centre, lambda c: c == 0, 20, "the first slide's square; the slide on the panel")
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        # Manual mode: オプション, its third item.
        x.key(env, "F10", "Right", "Down", "Down", "Return")
        shown = x.steady(centre, 1.5, 15, "the slide in manual mode")

        # Held for three seconds: the X server repeats it some fifty times.
        subprocess.run(["xdotool", "keydown", "space"], env=env, check=True)
        changes, last, since = 0, shown, time.monotonic()
        while time.monotonic() - since < 3.0:
            now = centre()
            if now != last and now is not None:
                changes, last = changes + 1, now
            time.sleep(0.02)
        subprocess.run(["xdotool", "keyup", "space"], env=env, check=True)
        let_go = time.monotonic()
        if changes == 0:
            x.fail("holding space stepped no slide on")
        # Unmerged, every repeat would show a slide of its own, for longer
        # than the key was held; merged, the show ends with the slide loading.
        stopped, last_change = last, let_go
        while time.monotonic() - max(last_change, let_go) < 2.0:
            if time.monotonic() - let_go > 8:
                x.fail("the show after space was let go: still changing, last %s" % stopped)
            now = centre()
            if now != stopped and now is not None:
                stopped, last_change = now, time.monotonic()
            time.sleep(0.02)

        # Presses typed one by one while the slides load: each is a step.
        presses = 4
        x.key(env, *["space"] * presses)
        want = (stopped + presses) % len(COLOURS)
        final = x.steady(centre, 2.0, 30, "the show after %d presses" % presses)
        if final != want:
            x.fail("after %d presses the slide is %s, expected %d" % (presses, final, want))
        x.key(env, "Escape")
        viewer.wait(timeout=10)
        viewer = None
        print("PASS: held 3 s: %d slide changes seen; the last change %.2f s after the key was let go; "
              "%d presses stepped %d slides" % (changes, last_change - let_go, presses, presses), flush=True)
    finally:
        x.stop_all(viewer, wm, xvfb, folder, home, wm_home)


if __name__ == "__main__":
    main()
