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


def cpu_ticks(pid):
    """The CPU time process `pid` has used so far, all its threads, in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def at_rest(measure, pid, seconds, what, quiet=0.5):
    """Polls `measure` until the viewer `pid` has used no CPU time for `quiet`
    seconds (a tick or two aside) with the value unchanged: no slide is being
    loaded, however long a load takes on a loaded machine. The value then;
    fails after `seconds`."""
    deadline = time.monotonic() + seconds
    value, ticks, since = measure(), cpu_ticks(pid), time.monotonic()
    while time.monotonic() - since < quiet:
        if time.monotonic() > deadline:
            x.fail("%s: still loading, last %s" % (what, value))
        time.sleep(0.05)
        now, used = measure(), cpu_ticks(pid)
        if now != value or used > ticks + 2:
            value, ticks, since = now, used, time.monotonic()
    return value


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
        x.settled(centre, lambda c: c == 0, 60, "the first slide's square; the slide on the panel")
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        # Manual mode: オプション, its third item.
        x.key(env, "F10", "Right", "Down", "Down", "Return")
        shown = at_rest(centre, viewer.pid, 60, "the slide in manual mode")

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
        # Unmerged, every repeat would show a slide of its own, for longer
        # than the key was held; merged, the show ends with the slide loading
        # (and one more, when the last repeats came between two loads).
        stopped, last_change, after = last, let_go, 0

        def watch():
            nonlocal stopped, last_change, after
            now = centre()
            if now != stopped and now is not None:
                stopped, last_change, after = now, time.monotonic(), after + 1
            return now

        at_rest(watch, viewer.pid, 60, "the show after space was let go")
        if changes + after == 0:
            x.fail("holding space stepped no slide on")
        if after > 2:
            x.fail("the show went on for %d slides after space was let go" % after)

        # Presses typed one by one while the slides load: each is a step.
        presses = 4
        x.key(env, *["space"] * presses)
        want = (stopped + presses) % len(COLOURS)
        # Four steps of three slides: the slide differs once the first is shown.
        x.settled(centre, lambda c: c is not None and c != stopped, 60, "the show after %d presses" % presses)
        final = at_rest(centre, viewer.pid, 120, "the show after %d presses" % presses)
        if final != want:
            x.fail("after %d presses the slide is %s, expected %d" % (presses, final, want))
        x.key(env, "Escape")
        viewer.wait(timeout=10)
        viewer = None
        print("PASS: held 3 s: %d slide changes seen, %d after the key was let go, the last %.2f s after; "
              "%d presses stepped %d slides" % (changes, after, last_change - let_go, presses, presses), flush=True)
    finally:
        x.stop_all(viewer, wm, xvfb, folder, home, wm_home)


if __name__ == "__main__":
    main()
