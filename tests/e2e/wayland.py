#!/usr/bin/env python3
"""End to end: the viewer in a Wayland desktop (weston's headless compositor
with XWayland). A Wayland client cannot place its own windows, so where the
desktop offers X11 too the viewer runs through XWayland: its window must
appear there, as an X11 client, asking for the centred place on the screen
(WM_NORMAL_HINTS), with the whole window on the screen wherever the
compositor's own window manager finally puts it. A signal still ends it.

Usage: wayland.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed, 77 skipped (no weston or no Xwayland).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_slide as x  # noqa: E402

SKIP = 77
SCREEN_W, SCREEN_H = 1280, 1024


def skip(why):
    print("SKIP: " + why, flush=True)
    sys.exit(SKIP)


def start_weston(runtime):
    """weston, headless, with XWayland; returns (process, wayland socket, X display)."""
    socket = "mivrel-wl-%d" % os.getpid()
    log = os.path.join(runtime, "weston.log")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--xwayland", "--socket=" + socket,
                               "--width=%d" % SCREEN_W, "--height=%d" % SCREEN_H, "--idle-time=0", "--log=" + log],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if weston.poll() is not None:
            skip("weston could not start here (exit %d)" % weston.returncode)
        try:
            text = open(log, errors="replace").read()
        except OSError:
            text = ""
        found = re.search(r"xserver listening on display (:\d+)", text)
        if found and os.path.exists(os.path.join(runtime, socket)):
            return weston, socket, found.group(1)
        time.sleep(0.05)
    weston.kill()
    skip("weston did not offer XWayland within 15 s")


def hinted_position(wid, env):
    out = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    found = re.search(r"(?:user|program) specified location: (-?\d+), (-?\d+)", out)
    return (int(found.group(1)), int(found.group(2))) if found else None


def frame_around(wid, env):
    """(left, top, width, height) of the window manager's frame round `wid`:
    where the client sits in its parent, and the parent's size."""
    tree = subprocess.run(["xwininfo", "-id", wid, "-tree"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
    own = subprocess.run(["xwininfo", "-id", wid], env=env, stdout=subprocess.PIPE, text=True).stdout
    left = int(re.search(r"Relative upper-left X:\s+(-?\d+)", own).group(1))
    top = int(re.search(r"Relative upper-left Y:\s+(-?\d+)", own).group(1))
    frame = x.client_geometry(parent, env)
    return left, top, frame["Width"], frame["Height"]


def main():
    viewer_path = os.path.abspath(sys.argv[1])
    for tool in ("weston", "Xwayland"):
        if not shutil.which(tool):
            skip("%s is not installed (scripts/install-deps.sh installs it)" % tool)
    runtime = tempfile.mkdtemp(prefix="mivrel-wayland-")
    os.chmod(runtime, 0o700)
    folder = tempfile.mkdtemp(prefix="mivrel-wayland-pics-")
    x.write_bmp(os.path.join(folder, "a.bmp"), 64, 48, (200, 40, 30))
    weston = viewer = None
    try:
        weston, socket, display = start_weston(runtime)
        # As a Wayland session starts programs: both displays set, no platform chosen.
        env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
        env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket, DISPLAY=display, XDG_SESSION_TYPE="wayland",
                   HOME=runtime)
        env = x.session_bus_env(env)
        viewer = subprocess.Popen([viewer_path], cwd=folder, env=env)
        xenv = dict(env)
        wid, geo = x.window_of(viewer.pid, xenv, time.monotonic() + 20)
        title = subprocess.run(["xdotool", "getwindowname", wid], env=xenv, stdout=subprocess.PIPE,
                               text=True).stdout.rstrip("\n")
        if title != " Mivrel\u3000スライドショー":
            x.fail("window caption %r on the XWayland display" % title)
        if geo["Width"] != 800:
            x.fail("window %dx%d on the XWayland display" % (geo["Width"], geo["Height"]))
        # The place it asked for: its frame centred on the screen. This
        # compositor announces no frame; the frame is the window the client
        # sits in, and the place asked for is the client's (static gravity).
        def wanted():
            left, top, frame_w, frame_h = frame_around(wid, xenv)
            return ((SCREEN_W - frame_w) // 2 + left, (SCREEN_H - frame_h) // 2 + top)
        asked = x.settled(lambda: (hinted_position(wid, xenv), wanted()),
                          lambda p: p[0] is not None and max(abs(p[0][i] - p[1][i]) for i in (0, 1)) <= 1, 5,
                          "the window asked for (its place, the centre)")[0]
        geo = x.client_geometry(wid, xenv)
        left, top = geo["Absolute upper-left X"], geo["Absolute upper-left Y"]
        if left < 0 or top < 0 or left + geo["Width"] > SCREEN_W or top + geo["Height"] > SCREEN_H:
            x.fail("the window at (%d,%d) is not wholly on the %dx%d screen" % (left, top, SCREEN_W, SCREEN_H))
        viewer.send_signal(signal.SIGTERM)
        rc = viewer.wait(timeout=10)
        viewer = None
        if rc != -signal.SIGTERM:
            x.fail("SIGTERM ended the viewer with %d" % rc)
        print("PASS: through XWayland (%s beside %s); asked for %s, the centre; the compositor put it at (%d,%d)"
              % (display, socket, asked, left, top), flush=True)
    finally:
        if viewer is not None:
            viewer.kill()
            viewer.wait()
        if weston is not None:
            # Asked to end, weston ends XWayland and removes its X display's
            # socket and lock file.
            weston.terminate()
            try:
                weston.wait(timeout=10)
            except subprocess.TimeoutExpired:
                weston.kill()
                weston.wait()
        shutil.rmtree(runtime, ignore_errors=True)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
