#!/usr/bin/env python3
"""End to end: the real viewer under Xvfb and a window manager (openbox),
started in a folder of flat-coloured pictures: its frame is centred on the
screen, the first picture is shown fitted and centred after the first tick,
F10 opens the first menu, Esc closes it and space then steps on in manual
mode, the folder dialog is centred over the window and leaves no file in the
scratch home, a window the user has moved stays where it was put, and Esc closes the viewer leaving the folder as it was. On a
1024x600 screen the window's title bar stays on the screen; run there with
no session bus, the viewer starts none and leaves nothing running.

Every viewer of these tests runs under a private session bus where D-Bus is
installed (session_bus_env), or with none.

Usage: first_slide.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb).
"""
import atexit
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
CLIENT_W, CLIENT_H = 800, 619          # client area below the menu bar
PANEL_W, PANEL_H = 800, 600            # the picture panel above the status bar

# Sorted by name, the red one comes first; the sizes fit the panel three
# different ways (smaller, taller, wider).
PICTURES = [
    ("a_red.bmp", 400, 300, (200, 40, 30)),
    ("b_green.bmp", 300, 900, (30, 160, 60)),
    ("c_blue.bmp", 1000, 250, (40, 60, 190)),
]


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def write_bmp(path, width, height, rgb):
    """A 24-bit bottom-up BMP of one colour."""
    row = bytes((rgb[2], rgb[1], rgb[0])) * width
    row += bytes((4 - len(row) % 4) % 4)
    pixels = row * height
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


class Screen:
    """A screenshot of the root window, read from xwd's dump format."""

    def __init__(self, env):
        data = subprocess.run(["xwd", "-root", "-silent"], env=env, check=True,
                              stdout=subprocess.PIPE).stdout
        f = struct.unpack(">25I", data[:100])
        header_size, depth, self.width, self.height = f[0], f[3], f[4], f[5]
        byte_order, bpp, self.stride = f[7], f[11], f[12]
        self.masks = f[14:17]
        ncolors = f[19]
        if bpp not in (24, 32) or depth != 24:
            fail("unexpected screen format: depth %d, %d bits per pixel" % (depth, bpp))
        self.bytes = bpp // 8
        self.little = byte_order == 0
        self.data = data[header_size + 12 * ncolors:]

    def rgb(self, x, y):
        off = y * self.stride + x * self.bytes
        v = int.from_bytes(self.data[off:off + self.bytes], "little" if self.little else "big")
        out = []
        for m in self.masks:
            shift = (m & -m).bit_length() - 1
            out.append((v & m) >> shift)
        return tuple(out)


_session_bus = None


def _end_session_bus():
    _session_bus.stdin.close()
    _session_bus.wait()


def session_bus_env(env):
    """`env` for a viewer under this test's private session bus, or with no
    bus at all where D-Bus is not installed: never the desktop's own bus."""
    global _session_bus
    env = dict(env)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if not (shutil.which("dbus-run-session") and shutil.which("dbus-daemon")):
        return env
    if _session_bus is None:
        # The holder prints the bus's address and waits for its input to
        # close; when this test ends, however it ends, the bus goes with it.
        bus_env = dict(os.environ)
        bus_env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        _session_bus = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c", 'echo "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null'],
            env=bus_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        _session_bus.address = _session_bus.stdout.readline().decode().strip()
        atexit.register(_end_session_bus)
        if not _session_bus.address:
            fail("dbus-run-session named no bus")
    env["DBUS_SESSION_BUS_ADDRESS"] = _session_bus.address
    return env


def processes_on(display):
    """{pid: command line} of the processes whose environment names
    `display`: what a viewer left running there (a bus launched for it).
    The number may have been another display's before, so what was there
    before the viewer started is to be left out."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if b"DISPLAY=" + display.encode() + b"\0" not in f.read():
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                found[int(pid)] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
    return found


def start_xvfb(size="1280x1024"):
    if not shutil.which("Xvfb"):
        print("SKIP: Xvfb is not installed", flush=True)
        sys.exit(SKIP)
    for tool in ("xwd", "xdotool", "xwininfo", "xprop", "openbox"):
        if not shutil.which(tool):
            fail(tool + " is not installed (scripts/install-deps.sh installs it)")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        xvfb.kill()
        fail("Xvfb did not report a display")
    return xvfb, ":" + number.decode().strip()


def start_wm(display, home):
    """openbox on the display, with a home of its own; returns once it runs.
    One that ends before it manages the screen is started again, and what it
    wrote is shown when none does."""
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    log = os.path.join(home, "openbox.log")

    def start():
        with open(log, "ab") as out:
            return subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=out)

    wm = start()
    # Generous: on a loaded machine several displays start at once.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True).stdout
        if "window id" in out:
            return wm
        if wm.poll() is not None:
            wm = start()
        time.sleep(0.05)
    wm.kill()
    wm.wait()
    with open(log, errors="replace") as f:
        wrote = f.read()[-2000:].strip()
    fail("openbox did not start" + (": " + wrote if wrote else ""))


def client_geometry(wid, env):
    info = subprocess.run(["xwininfo", "-id", wid], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout
    geo = {}
    for line in info.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                geo[key] = int(line.split(":")[1])
    return geo


def frame_of(wid, env):
    """The outer frame (x, y, width, height) as the window manager reports
    it, or None before it has framed the window."""
    geo = client_geometry(wid, env)
    out = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    if "=" not in out or len(geo) < 4:
        return None
    left, right, top, bottom = (int(v) for v in out.split("=")[1].split(","))
    return (geo["Absolute upper-left X"] - left, geo["Absolute upper-left Y"] - top,
            geo["Width"] + left + right, geo["Height"] + top + bottom)


def settled(measure, good, seconds, what):
    """Polls `measure` until `good` holds for its value; fails with the last
    value after `seconds`."""
    deadline = time.monotonic() + seconds
    value = measure()
    while not good(value):
        if time.monotonic() > deadline:
            fail("%s: %s" % (what, value))
        time.sleep(0.05)
        value = measure()
    return value


def steady(measure, quiet, seconds, what):
    """Polls `measure` until its value has stayed the same for `quiet`
    seconds; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    value, since = measure(), time.monotonic()
    while time.monotonic() - since < quiet:
        if time.monotonic() > deadline:
            fail("%s: still changing, last %s" % (what, value))
        time.sleep(0.05)
        now = measure()
        if now != value:
            value, since = now, time.monotonic()
    return value


def centred_on(frame, area):
    """Both offsets of the frame's centre from the area's, doubled (so whole numbers)."""
    x, y, w, h = frame
    ax, ay, aw, ah = area
    return (2 * x + w) - (2 * ax + aw), (2 * y + h) - (2 * ay + ah)


def windows_of(pid, env):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()


def window_named(name, env, deadline):
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.05)
    fail("no window named %r appeared" % name)


def key(env, *keys):
    subprocess.run(["xdotool", "key", "--delay", "30"] + list(keys), env=env, check=True)


def window_of(pid, env, deadline):
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        for wid in found:
            geo = client_geometry(wid, env)
            if geo.get("Width", 0) > 100:
                return wid, geo
        time.sleep(0.05)
    fail("the main window did not appear")


def small_screen(binary, folder, home, wm_home):
    """On a screen lower than the window, its title bar stays on the screen.
    The viewer runs with no session bus: it must start none (D-Bus would
    launch one where dbus-x11 is installed) and leave nothing running."""
    xvfb, display = start_xvfb("1024x600")
    wm = viewer = None
    runtime = tempfile.mkdtemp(prefix="mivrel-e2e-runtime-")  # holds no user bus
    try:
        wm = start_wm(display, wm_home)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        there = set(processes_on(display))
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid, _ = window_of(viewer.pid, env, time.monotonic() + 15)
        screen = (0, 0, 1024, 600)
        frame = settled(lambda: frame_of(wid, env),
                        lambda f: f is not None and f[0] >= 0 and f[1] >= 0 and f[1] + f[3] <= 600
                        and abs(centred_on(f, screen)[0]) <= 2,
                        5, "on the 1024x600 screen the frame (x, y, width, height) is")
        key(env, "Escape")
        viewer.wait(timeout=10)
        viewer = None
        left = [cmd for pid, cmd in processes_on(display).items() if pid not in there and pid != wm.pid]
        if left:
            fail("without a session bus the viewer left running: %s" % left)
        return frame
    finally:
        stop_all(viewer, wm, xvfb, runtime)


def stop_all(viewer, wm, xvfb, *folders):
    """Ends what a run started, the display last (None for what is gone),
    and removes the run's scratch folders."""
    for proc in (viewer, wm):
        if proc is not None:
            proc.kill()
            proc.wait()
    xvfb.terminate()
    try:
        xvfb.wait(timeout=5)
    except subprocess.TimeoutExpired:
        xvfb.kill()
    for d in folders:
        shutil.rmtree(d, ignore_errors=True)


def files_under(home):
    """What was written under `home`."""
    return sorted(os.path.relpath(os.path.join(d, f), home) for d, _, fs in os.walk(home) for f in fs)


def main():
    if len(sys.argv) != 2:
        fail("usage: first_slide.py path/to/zededuzuv")
    binary = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="mivrel-e2e-")
    home = tempfile.mkdtemp(prefix="mivrel-e2e-home-")  # the viewer's scratch home
    wm_home = tempfile.mkdtemp(prefix="mivrel-e2e-wm-")  # openbox writes a log of its own
    xvfb, display = start_xvfb()
    viewer = wm = None
    try:
        for name, w, h, rgb in PICTURES:
            write_bmp(os.path.join(folder, name), w, h, rgb)
        before = sorted(os.listdir(folder))
        wm = start_wm(display, wm_home)

        env = session_bus_env(dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                                   XDG_CONFIG_HOME=os.path.join(home, ".config")))
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid, geo = window_of(viewer.pid, env, time.monotonic() + 15)

        title = subprocess.run(["xdotool", "getwindowname", wid], env=env, stdout=subprocess.PIPE,
                               text=True).stdout.rstrip("\n")
        if title != " Mivrel\u3000スライドショー":
            fail("window caption %r" % title)
        screen = Screen(env)
        # The outer frame, decorations included, is centred once the window
        # manager has framed the window.
        whole = (0, 0, screen.width, screen.height)
        frame = settled(lambda: frame_of(wid, env),
                        lambda f: f is not None and max(abs(d) for d in centred_on(f, whole)) <= 2,
                        5, "frame (x, y, width, height) not centred within 1 px on the %dx%d screen"
                        % (screen.width, screen.height))
        frame_offset = tuple(d / 2 for d in centred_on(frame, whole))
        geo = client_geometry(wid, env)
        if geo["Width"] != CLIENT_W or geo["Height"] < CLIENT_H:
            fail("window %dx%d, expected a client area of %dx%d below the menu bar"
                 % (geo["Width"], geo["Height"], CLIENT_W, CLIENT_H))
        # The panel sits below the menu bar: its top is what the menu bar adds.
        left = geo["Absolute upper-left X"]
        top = geo["Absolute upper-left Y"] + geo["Height"] - CLIENT_H
        menu_top = geo["Absolute upper-left Y"]

        # The first tick comes about a second after start; poll until the
        # panel's centre changes, then that must be the first picture.
        red = PICTURES[0][3]
        name, w, h = PICTURES[0][:3]
        x0, y0 = left + (PANEL_W - w) // 2, top + (PANEL_H - h) // 2
        background = None
        deadline = time.monotonic() + 10
        while True:
            shot = Screen(env)
            if background is None:
                background = shot.rgb(left + 2, top + 2)
            centre = shot.rgb(left + PANEL_W // 2, top + PANEL_H // 2)
            if centre != background:
                break
            if time.monotonic() > deadline:
                fail("no picture appeared within 10 seconds")
            time.sleep(0.1)
        if centre != red:
            fail("centre of the panel is %s, expected the first picture's %s" % (centre, red))
        if background == red:
            fail("the panel's background has the picture's colour")

        inside = [(x0, y0), (x0 + w - 1, y0), (x0, y0 + h - 1), (x0 + w - 1, y0 + h - 1)]
        outside = [(x0 - 1, y0 + h // 2), (x0 + w, y0 + h // 2), (x0 + w // 2, y0 - 1), (x0 + w // 2, y0 + h),
                   (left + 5, top + PANEL_H // 2), (left + PANEL_W - 5, top + PANEL_H // 2),
                   (left + PANEL_W // 2, top + 5), (left + PANEL_W // 2, top + PANEL_H - 5)]
        for x, y in inside:
            if shot.rgb(x, y) != red:
                fail("picture corner (%d,%d) is %s, expected %s" % (x - left, y - top, shot.rgb(x, y), red))
        for x, y in outside:
            if shot.rgb(x, y) != background:
                fail("margin (%d,%d) is %s, expected the background %s"
                     % (x - left, y - top, shot.rgb(x, y), background))

        subprocess.run(["xdotool", "mousemove", str(left + PANEL_W // 2), str(top + PANEL_H // 2)], env=env,
                       check=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        menus = lambda: [m for m in windows_of(viewer.pid, env) if m != wid]

        # F10 opens the first menu, ファイル, just below the menu bar's left end.
        key(env, "F10")
        opened = settled(menus, lambda ms: len(ms) == 1, 5, "F10 opened no single menu; menu windows")
        menu = client_geometry(opened[0], env)
        if not (left <= menu["Absolute upper-left X"] < left + 40 and
                menu_top < menu["Absolute upper-left Y"] <= top + 2):
            fail("the menu F10 opened is at (%d,%d), not below ファイル"
                 % (menu["Absolute upper-left X"] - left, menu["Absolute upper-left Y"] - menu_top))
        # Right moves to オプション, its third item is 画面切換えを手動にする.
        key(env, "Right", "Down", "Down", "Return")
        settled(menus, lambda ms: not ms, 5, "the menu stayed open; menu windows")
        sample = lambda: Screen(env).rgb(left + PANEL_W // 2, top + PANEL_H // 2)
        colours = [p[3] for p in PICTURES]
        # A tick that came just before may still be on its way to the screen:
        # the picture must then stay put for longer than the 1 s interval.
        shown = steady(sample, 1.3, 8, "the picture in manual mode")
        if shown not in colours:
            fail("the panel's centre is %s, none of the pictures" % (shown,))

        # Esc closes a menu, and the keys go back to the window: space steps on.
        key(env, "F10")
        settled(menus, lambda ms: len(ms) == 1, 5, "F10 opened no single menu; menu windows")
        key(env, "Escape")
        settled(menus, lambda ms: not ms, 5, "Esc did not close the menu; menu windows")
        if sample() != shown:
            fail("the picture changed in manual mode before space was pressed")
        following = colours[(colours.index(shown) + 1) % len(colours)]
        key(env, "space")
        settled(sample, lambda c: c == following, 5,
                "after Esc and space the panel's centre should turn to %s; it is" % (following,))
        if menus():
            fail("space opened a menu instead of stepping on")

        # The folder dialog: centred over the window's frame, and no file
        # written in the scratch home.
        key(env, "F10")
        settled(menus, lambda ms: len(ms) == 1, 5, "F10 opened no single menu; menu windows")
        key(env, "Return")
        dialog = window_named("画像ディレクトリの指定", env, time.monotonic() + 10)
        main_frame = frame_of(wid, env)
        dialog_frame = settled(lambda: frame_of(dialog, env),
                               lambda f: f is not None and max(abs(d) for d in centred_on(f, main_frame)) <= 2,
                               5, "folder dialog frame not centred over the window's %s" % (main_frame,))
        dialog_offset = tuple(d / 2 for d in centred_on(dialog_frame, main_frame))
        key(env, "Escape")
        settled(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "画像ディレクトリの指定"],
                                       env=env, stdout=subprocess.PIPE, text=True).stdout.split(),
                lambda ws: not ws, 5, "Esc did not close the folder dialog")

        # Moved by the user, the window stays where they put it.
        subprocess.run(["xdotool", "windowmove", wid, "40", "50"], env=env, check=True)
        moved = steady(lambda: frame_of(wid, env), 1.0, 8, "the moved window")
        if max(abs(d) for d in centred_on(moved, whole)) <= 2:
            fail("the window went back to the centre after the user moved it to %s" % (moved,))

        # Esc closes the program at once.
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        key(env, "Escape")
        try:
            code = viewer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("the viewer did not end after Esc")
        viewer = None
        if code != 0:
            fail("the viewer ended with exit code %d" % code)
        after = sorted(os.listdir(folder))
        if after != before:
            fail("the folder changed: %s" % sorted(set(after) ^ set(before)))
        written = files_under(home)
        if written:
            fail("the viewer wrote under its home: %s" % written)

        small = small_screen(binary, folder, home, wm_home)
        written = files_under(home)
        if written:
            fail("the viewer wrote under its home: %s" % written)
        print("PASS: frame %s centred to %s px; first picture %s at (%d,%d) %dx%d on %s; F10, Esc, space; "
              "folder dialog centred to %s px, nothing under HOME; 1024x600, no bus: frame %s, nothing left running; "
              "Esc closed the viewer"
              % (frame, frame_offset, name, x0 - left, y0 - top, w, h, background, dialog_offset, small), flush=True)
    finally:
        stop_all(viewer, wm, xvfb, folder, home, wm_home)


if __name__ == "__main__":
    main()
