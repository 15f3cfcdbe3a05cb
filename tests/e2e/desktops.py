#!/usr/bin/env python3
"""End to end: the viewer through XWayland under each Wayland compositor
installed here (weston, mutter, KWin, sway), each headless on a 1280x1024
screen. Under each: the main window centred where the compositor honours
the place an X11 window asks for (wholly on the screen everywhere), the
first menu opening right under its title, the message box of an
undecodable slide centred on the main window where the compositor honours
it, Esc ending the viewer, and nothing of the viewer's left running. Under
sway and weston the viewer runs natively too (QT_QPA_PLATFORM=wayland):
its window there, the slide's pixels exact in a screenshot (grim's,
weston's own screenshooter's). A compositor that is
not installed, or cannot start here, is skipped with one line.

Usage: desktops.py path/to/zededuzuv [weston|mutter|kwin|sway ...]
Exit codes: 0 passed, 1 failed, 77 skipped (no compositor could run).
"""
import glob
import json
import os
import pwd
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_slide as x  # noqa: E402

SKIP = 77
SCREEN_W, SCREEN_H = 1280, 1024
# Generous: the machine may be busy with builds.
START_SECONDS = 40
WAIT_SECONDS = 20
MENU_SLACK = 2
BOX_SLACK = 1


class Unavailable(Exception):
    """The compositor cannot run here: the test skips it."""


def descendants(pid):
    """{pid: argv} of the processes below `pid`."""
    children = {}
    for p in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % p) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % p, "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append((int(p), argv))
    found, todo = {}, [pid]
    while todo:
        for child, argv in children.get(todo.pop(), []):
            found[child] = argv
            todo.append(child)
    return found


def xwayland_of(compositor_pid):
    """(DISPLAY, XAUTHORITY or None) of the XWayland server the compositor
    started, once it accepts clients; None before."""
    for pid, argv in descendants(compositor_pid).items():
        if not argv or os.path.basename(argv[0]) != "Xwayland":
            continue
        display = next((a for a in argv[1:] if re.fullmatch(r":\d+", a)), None)
        if display is None:
            # Started with -displayfd: the lock file names the server or its owner.
            for name in os.listdir("/tmp"):
                found = re.fullmatch(r"\.X(\d+)-lock", name)
                try:
                    owner = int(open(os.path.join("/tmp", name)).read().strip()) if found else None
                except (OSError, ValueError):
                    owner = None
                if owner in (pid, compositor_pid):
                    display = ":" + found.group(1)
        auth = argv[argv.index("-auth") + 1] if "-auth" in argv[:-1] else None
        if display is None:
            continue
        env = dict(os.environ, DISPLAY=display)
        if auth:
            env["XAUTHORITY"] = auth
        ready = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout
        if "window id" in ready:
            return display, auth
    return None


class Desktop:
    """A compositor running headless with XWayland."""

    def __init__(self, name, argv, env, runtime, user=None, told=None):
        self.name = name
        self.runtime = runtime
        self.log = os.path.join(runtime, name + ".log")
        self.socket = env.get("WAYLAND_DISPLAY")
        self.cleanup = []
        # Processes it runs on (a display of its own), ended after it.
        self.under = []
        # Where the compositor writes down its displays, that is the one
        # sign it is ready; elsewhere its XWayland server is looked for.
        told = told or (lambda: xwayland_of(self.process.pid) or self.announced_display())
        if user is not None:
            argv = ["setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid, "--clear-groups"] + argv
        try:
            self.process = subprocess.Popen(argv, env=env, stdout=open(self.log, "w"), stderr=subprocess.STDOUT,
                                            start_new_session=True)
        except OSError as e:
            raise Unavailable("%s cannot be started here (%s)" % (argv[0], e.strerror))
        deadline = time.monotonic() + START_SECONDS
        while True:
            if self.process.poll() is not None:
                raise Unavailable("%s ended at start (exit %d): %s"
                                  % (name, self.process.returncode, self.last_log_line()))
            found = told()
            if found:
                self.display, self.auth = found[:2]
                self.socket = found[2] if len(found) > 2 else self.socket
                return
            if time.monotonic() > deadline:
                self.stop()
                raise Unavailable("%s offered no XWayland display within %d s" % (name, START_SECONDS))
            time.sleep(0.1)

    def announced_display(self):
        """weston starts XWayland only when the first X11 client comes, and
        says beforehand where it listens."""
        try:
            found = re.search(r"xserver listening on display (:\d+)", open(self.log, errors="replace").read())
        except OSError:
            return None
        return (found.group(1), None) if found else None

    def last_log_line(self):
        try:
            lines = [l.strip() for l in open(self.log, errors="replace") if l.strip()]
        except OSError:
            lines = []
        return lines[-1] if lines else "no output"

    def stop(self):
        """Ends the compositor and everything it started."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # What it started (XWayland, sway's helpers) goes with it.
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                os.killpg(self.process.pid, 9)
            except ProcessLookupError:
                break
            if time.monotonic() > deadline:
                x.fail("%s: its processes did not end" % self.name)
            time.sleep(0.05)
        for process in self.under:
            process.terminate()
            process.wait()
        for d in self.cleanup:
            shutil.rmtree(d, ignore_errors=True)


def start_weston(runtime, env):
    # Drawn by pixman (headless draws nothing by default), and with --debug,
    # which lets clients use weston's screenshooter.
    env = dict(env, WAYLAND_DISPLAY="mivrel-weston-%d" % os.getpid())
    return Desktop("weston", ["weston", "--backend=headless-backend.so", "--use-pixman", "--debug", "--xwayland",
                              "--socket=" + env["WAYLAND_DISPLAY"], "--width=%d" % SCREEN_W,
                              "--height=%d" % SCREEN_H, "--idle-time=0"], env, runtime)


def start_mutter(runtime, env):
    env = dict(env, WAYLAND_DISPLAY="mivrel-mutter-%d" % os.getpid())
    return Desktop("mutter", ["mutter", "--headless", "--wayland", "--virtual-monitor", "%dx%d" % (SCREEN_W, SCREEN_H),
                              "--wayland-display=" + env["WAYLAND_DISPLAY"]], env, runtime)


def start_mutter_nested(runtime, env):
    """mutter in its nested mode, its screen a window filling an Xvfb display
    of the same size: what it draws is read back from that display."""
    xvfb, display = x.start_xvfb("%dx%d" % (SCREEN_W, SCREEN_H))
    socket = "mivrel-mutter-nested-%d" % os.getpid()
    env = dict(env, DISPLAY=display, MUTTER_DEBUG_DUMMY_MODE_SPECS="%dx%d" % (SCREEN_W, SCREEN_H))
    env.pop("WAYLAND_DISPLAY", None)
    told = lambda: (display, None, socket) if os.path.exists(os.path.join(runtime, socket)) else None
    try:
        desktop = Desktop("mutter", ["mutter", "--nested", "--no-x11", "--wayland-display=" + socket], env, runtime,
                          told=told)
    except BaseException:
        xvfb.kill()
        xvfb.wait()
        raise
    desktop.under.append(xvfb)
    return desktop


def start_kwin(runtime, env):
    env = dict(env, WAYLAND_DISPLAY="mivrel-kwin-%d" % os.getpid())
    return Desktop("kwin", ["kwin_wayland", "--virtual", "--xwayland", "--socket", env["WAYLAND_DISPLAY"],
                            "--width", str(SCREEN_W), "--height", str(SCREEN_H)], env, runtime)


def start_sway(runtime, env):
    # sway will not run as root: there it runs as nobody, in a runtime
    # folder of its own, and lets root's clients onto its X display.
    user = pwd.getpwnam("nobody") if os.getuid() == 0 else None
    if user is not None:
        if not shutil.which("xhost"):
            raise Unavailable("sway: xhost is not installed (to let root onto nobody's XWayland display)")
        runtime = tempfile.mkdtemp(prefix="mivrel-sway-")
        os.chown(runtime, user.pw_uid, user.pw_gid)
        os.chmod(runtime, 0o700)
    config = os.path.join(runtime, "config")
    told = os.path.join(runtime, "display")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution %dx%d position 0 0\nxwayland force\n" % (SCREEN_W, SCREEN_H))
        allow = "xhost +si:localuser:root >/dev/null && " if user is not None else ""
        f.write("exec sh -c '%secho \"$DISPLAY $WAYLAND_DISPLAY\" > %s.new && mv %s.new %s'\n"
                % (allow, told, told, told))
    os.chmod(config, 0o644)
    env = dict(env, XDG_RUNTIME_DIR=runtime, HOME=runtime, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
               WLR_RENDERER="pixman")
    env.pop("WAYLAND_DISPLAY", None)

    def display():
        try:
            display, socket = open(told).read().split()
        except (OSError, ValueError):
            return None
        return display, None, socket
    desktop = Desktop("sway", ["sway", "-c", config], env, runtime, user, display)
    if user is not None:
        desktop.cleanup.append(runtime)
    return desktop


COMPOSITORS = {
    # name: (program, start, honours the place an X11 window asks for)
    "weston": ("weston", start_weston, False),
    "mutter": ("mutter", start_mutter, True),
    "kwin": ("kwin_wayland", start_kwin, True),
    "sway": ("sway", start_sway, False),
}


def frame_of(wid, env):
    """(x, y, width, height) of the frame round the client: announced, or
    the window it sits in where the compositor announces none."""
    announced = x.frame_of(wid, env)
    if announced:
        return announced
    tree = subprocess.run(["xwininfo", "-id", wid, "-tree"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
    root = re.search(r"Root window id: (0x[0-9a-f]+)", tree)
    if not parent or not root or parent.group(1) == root.group(1):
        geo = x.client_geometry(wid, env)
    else:
        geo = x.client_geometry(parent.group(1), env)
    if len(geo) < 4:
        return None
    return geo["Absolute upper-left X"], geo["Absolute upper-left Y"], geo["Width"], geo["Height"]


def offset_from(frame, over):
    return tuple(d / 2 for d in x.centred_on(frame, over))


def run_viewer(binary, desktop, runtime, folder, home):
    """The viewer under `desktop`; returns the figures measured."""
    env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "XAUTHORITY")}
    # As a Wayland session starts programs: both displays set, no platform chosen.
    env.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=os.path.join(desktop.runtime, desktop.socket),
               DISPLAY=desktop.display,
               XDG_SESSION_TYPE="wayland", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    if desktop.auth:
        env["XAUTHORITY"] = desktop.auth
    env = x.session_bus_env(env)
    before = set(x.processes_on(desktop.display))
    viewer = subprocess.Popen([binary], cwd=folder, env=env)
    try:
        figures = measure(viewer, env)
        rc = viewer.wait(timeout=WAIT_SECONDS)
        if rc != 0:
            x.fail("%s: Esc ended the viewer with %d" % (desktop.name, rc))
        viewer = None
        left = {p: c for p, c in x.processes_on(desktop.display).items() if p not in before}
        left = {p: c for p, c in left.items() if p not in descendants(desktop.process.pid)}
        if left:
            x.fail("%s: left running after the viewer ended: %s" % (desktop.name, left))
        return figures
    finally:
        if viewer is not None:
            viewer.kill()
            viewer.wait()


def measure(viewer, env):
    wid, geo = x.window_of(viewer.pid, env, time.monotonic() + START_SECONDS)
    whole = (0, 0, SCREEN_W, SCREEN_H)
    figures = {}
    # The place the compositor gave it, once it stops moving.
    main = x.steady(lambda: frame_of(wid, env), 0.5, WAIT_SECONDS, "the main window's frame")
    figures["window"] = offset_from(main, whole)
    mx, my, mw, mh = main
    if mx < 0 or my < 0 or mx + mw > SCREEN_W or my + mh > SCREEN_H:
        x.fail("the main window's frame %s is not wholly on the %dx%d screen" % (main, SCREEN_W, SCREEN_H))
    others = lambda: [w for w in x.windows_of(viewer.pid, env) if w != wid]

    # The undecodable slide's box, over the main window.
    box = others_settled(others, 1, "no box for the undecodable slide; windows")[0]
    box_frame = x.steady(lambda: frame_of(box, env), 0.5, WAIT_SECONDS, "the box's frame")
    main = frame_of(wid, env)
    figures["box"] = offset_from(box_frame, main)
    # Esc answers the box; the next one (go on?) is answered no by Esc too.
    x.key(env, "Escape")
    x.settled(lambda: [w for w in others() if w != box], lambda ws: len(ws) == 1, WAIT_SECONDS,
              "no second box; windows")
    x.key(env, "Escape")
    others_settled(others, 0, "the boxes stayed; windows")

    figures["menu"] = menu_offset(viewer, wid, env)
    # With nothing open, Esc ends the viewer.
    x.key(env, "Escape")
    return figures


def menu_offset(viewer, wid, env):
    """Where F10 opens the first menu, from the client area's top-left
    corner; Esc closes it again."""
    geo = x.client_geometry(wid, env)
    others = lambda: [w for w in x.windows_of(viewer.pid, env) if w != wid]
    # The keys go to the main window (XWayland reports no focus to wait for).
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], env=env, stderr=subprocess.DEVNULL)
    x.key(env, "F10")
    menu = others_settled(others, 1, "F10 opened no single menu; windows")[0]
    at = x.steady(lambda: x.client_geometry(menu, env), 0.3, WAIT_SECONDS, "the menu's place")
    x.key(env, "Escape")
    others_settled(others, 0, "Esc did not close the menu; windows")
    return (at["Absolute upper-left X"] - geo["Absolute upper-left X"],
            at["Absolute upper-left Y"] - geo["Absolute upper-left Y"])


def menu_under_openbox(binary):
    """The first menu's offset where it opens right under its title: under
    Xvfb with openbox, which keeps Qt told where the window is."""
    xvfb, display = x.start_xvfb()
    wm = viewer = None
    folder = tempfile.mkdtemp(prefix="mivrel-desktop-ref-")
    home = tempfile.mkdtemp(prefix="mivrel-desktop-ref-home-")
    try:
        x.write_bmp(os.path.join(folder, "a.bmp"), 64, 48, (200, 40, 30))
        wm = x.start_wm(display, home)
        env = x.session_bus_env(dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                                     XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=home))
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid, _ = x.window_of(viewer.pid, env, time.monotonic() + START_SECONDS)
        x.settled(lambda: x.frame_of(wid, env), lambda f: f is not None, WAIT_SECONDS, "openbox framed no window")
        return menu_offset(viewer, wid, env)
    finally:
        x.stop_all(viewer, wm, xvfb)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)


def others_settled(others, count, what):
    return x.settled(others, lambda ws: len(ws) == count, WAIT_SECONDS, what)


def wayland_window(desktop, caption):
    """Whether sway shows a native (xdg-shell) window of this caption."""
    ipc = next(iter(glob.glob(os.path.join(desktop.runtime, "sway-ipc.*.sock"))), None)
    if ipc is None:
        return False
    out = subprocess.run(["swaymsg", "-s", ipc, "-t", "get_tree"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    todo = [json.loads(out)] if out else []
    while todo:
        node = todo.pop()
        if node.get("shell") == "xdg_shell" and node.get("name") == caption:
            return True
        todo += node.get("nodes", []) + node.get("floating_nodes", [])
    return False


def grim_shot(env):
    """The whole screen as RGB bytes, by grim (wlroots' screencopy)."""
    shot = subprocess.run(["grim", "-t", "ppm", "-"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
    fields = shot.split(b"\n", 3)
    return fields[3] if len(fields) == 4 and fields[0] == b"P6" else b""


def png_rgb(data):
    """The pixels of an 8-bit RGB or RGBA PNG without interlace, as RGB
    bytes row after row; b"" for any other kind."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return b""
    pos, idat, head = 8, [], None
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", data[pos + 8:pos + 8 + 13])
        elif kind == b"IDAT":
            idat.append(data[pos + 8:pos + 8 + size])
        pos += 12 + size
    if head is None or head[2] != 8 or head[3] not in (2, 6) or head[6]:
        return b""
    width, height, bpp = head[0], head[1], 3 if head[3] == 2 else 4
    raw, stride = zlib.decompress(b"".join(idat)), head[0] * (3 if head[3] == 2 else 4)
    prev, out = bytearray(stride), bytearray()
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride) if kind else ():
            a = row[i - bpp] if i >= bpp else 0
            b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
            if kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                a = a if pa <= pb and pa <= pc else b if pb <= pc else c
            row[i] = (row[i] + (a if kind in (1, 4) else b if kind == 2 else (a + b) // 2)) & 255
        prev = row
        out += row if bpp == 3 else b"".join(row[i:i + 3] for i in range(0, stride, 4))
    return bytes(out) if len(out) == width * height * 3 else b""


def xwd_shot(env):
    """The whole X11 screen as RGB bytes, by xwd (32-bit pixels, B G R X)."""
    shot = subprocess.run(["xwd", "-root", "-silent"], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout
    if len(shot) < 100:
        return b""
    head = struct.unpack(">25I", shot[:100])
    pixels = shot[head[0] + head[19] * 12:]
    if head[7] != 0 or head[11] != 32 or len(pixels) != head[4] * head[5] * 4:
        return b""
    rgb = bytearray(len(pixels) // 4 * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = pixels[2::4], pixels[1::4], pixels[0::4]
    return bytes(rgb)


def weston_shot(env):
    """The whole screen as RGB bytes, by weston's own screenshooter (which
    weston lets clients use when started with --debug)."""
    folder = tempfile.mkdtemp(prefix="mivrel-desktop-shot-")
    try:
        subprocess.run(["weston-screenshooter"], env=env, cwd=folder, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WAIT_SECONDS)
        shots = glob.glob(os.path.join(folder, "*.png"))
        return png_rgb(open(shots[0], "rb").read()) if shots else b""
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# name: (tools it needs, screenshot, whether the viewer's own window shows,
# the compositor to run it under where not the one the XWayland run had).
NATIVE = {
    "sway": (("grim", "swaymsg"), grim_shot,
             lambda desktop: wayland_window(desktop, " Mivrel\u3000スライドショー"), None),
    # weston lists no windows: the slide's pixels on screen are the sign.
    "weston": (("weston-screenshooter",), weston_shot, lambda desktop: True, None),
    # mutter offers screenshots only to GNOME Shell: its nested mode draws
    # its screen into an X11 window instead, which xwd reads.
    "mutter": (("Xvfb", "xwd"), xwd_shot, lambda desktop: True, start_mutter_nested),
}


def native(binary, name, desktop, runtime, env, home):
    """The viewer as a native Wayland client under `name`, in `desktop` or
    in the compositor of its own that it needs."""
    tools, shot, shown, start = NATIVE[name]
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print("SKIP: %s natively: %s is not installed" % (name, " or ".join(missing)), flush=True)
        return
    own = None
    try:
        if start is not None:
            own = desktop = start(runtime, env)
        native_run(binary, desktop, runtime, home, shot, shown)
    except Unavailable as e:
        print("SKIP: %s natively: %s" % (name, e), flush=True)
    finally:
        if own is not None:
            own.stop()


def native_run(binary, desktop, runtime, home, shot, shown):
    """The viewer's window shown, the slide's pixels exact in a screenshot;
    a signal ends it."""
    folder = tempfile.mkdtemp(prefix="mivrel-desktop-native-")
    viewer = None
    try:
        w, h, rgb = 400, 300, (200, 40, 30)
        x.write_bmp(os.path.join(folder, "a.bmp"), w, h, rgb)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env = x.session_bus_env(dict(env, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="wayland", HOME=home,
                                     WAYLAND_DISPLAY=os.path.join(desktop.runtime, desktop.socket),
                                     XDG_CONFIG_HOME=os.path.join(home, ".config")))
        # The viewer sees the Wayland socket alone; the screenshot may need
        # the compositor's own X11 display.
        shot_env = dict(env, DISPLAY=desktop.display)
        viewer = subprocess.Popen([binary], cwd=folder, env=env, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + START_SECONDS
        while not shown(desktop):
            if viewer.poll() is not None:
                if "wayland" in viewer.stderr.read().lower():
                    print("SKIP: %s natively: Qt's Wayland platform is not installed (qt6-wayland)"
                          % desktop.name, flush=True)
                    viewer = None
                    return
                x.fail("%s natively: the viewer ended with %d" % (desktop.name, viewer.returncode))
            if time.monotonic() > deadline:
                x.fail("%s natively: no window of the viewer's caption" % desktop.name)
            time.sleep(0.1)
        # The slide shown one to one: exactly its pixels have its colour
        # (counted by the byte string's own search: the slide's colour meets
        # no neighbour that would make it up across two pixels).
        x.settled(lambda: viewer.poll() is None and shot(shot_env).count(bytes(rgb)), lambda n: n == w * h,
                  WAIT_SECONDS, "%s natively: pixels of the slide's colour on screen, not %d" % (desktop.name, w * h))
        viewer.terminate()
        rc = viewer.wait(timeout=WAIT_SECONDS)
        viewer = None
        if rc != -15:
            x.fail("%s natively: SIGTERM ended the viewer with %d" % (desktop.name, rc))
        print("PASS: %s natively: the window shown, the slide's %dx%d pixels exact" % (desktop.name, w, h),
              flush=True)
    finally:
        if viewer is not None:
            viewer.kill()
            viewer.wait()
        shutil.rmtree(folder, ignore_errors=True)


def check(name, honours, figures, menu_ref):
    problems = []
    figures["menu"] = tuple(a - b for a, b in zip(figures["menu"], menu_ref))
    if honours and max(abs(d) for d in figures["window"]) > 1:
        problems.append("the main window is %s off the screen's centre" % (figures["window"],))
    if max(abs(d) for d in figures["menu"]) > MENU_SLACK:
        problems.append("the first menu opened %s from under its title" % (figures["menu"],))
    if honours and max(abs(d) for d in figures["box"]) > BOX_SLACK:
        problems.append("the box is %s off the main window's centre" % (figures["box"],))
    if problems:
        x.fail("%s: %s" % (name, "; ".join(problems)))


def main():
    binary = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(COMPOSITORS)
    for tool in ("Xwayland", "xdotool", "xwininfo", "xprop"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/install-deps.sh installs it)" % tool, flush=True)
            sys.exit(SKIP)
    ran = 0
    menu_ref = None
    for name in names:
        program, start, honours = COMPOSITORS[name]
        if not shutil.which(program):
            print("SKIP: %s: %s is not installed" % (name, program), flush=True)
            continue
        runtime = tempfile.mkdtemp(prefix="mivrel-desktop-")
        os.chmod(runtime, 0o700)
        folder = tempfile.mkdtemp(prefix="mivrel-desktop-pics-")
        home = tempfile.mkdtemp(prefix="mivrel-desktop-home-")
        with open(os.path.join(folder, "broken.jpg"), "wb") as f:
            f.write(b"not a picture at all")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
        env = x.session_bus_env(dict(env, XDG_RUNTIME_DIR=runtime))
        desktop = None
        try:
            try:
                desktop = start(runtime, env)
            except Unavailable as e:
                print("SKIP: %s" % e, flush=True)
                continue
            figures = run_viewer(binary, desktop, runtime, folder, home)
            if menu_ref is None:
                menu_ref = menu_under_openbox(binary)
            check(name, honours, figures, menu_ref)
            ran += 1
            if name in NATIVE:
                native(binary, name, desktop, runtime, env, home)
            print("PASS: %s through XWayland (%s): window %s off the centre, menu %s from its title, "
                  "box %s off the main window's centre" % (name, desktop.display, figures["window"],
                                                            figures["menu"], figures["box"]), flush=True)
        finally:
            if desktop is not None:
                desktop.stop()
            for d in (runtime, folder, home):
                shutil.rmtree(d, ignore_errors=True)
    if not ran:
        sys.exit(SKIP)


if __name__ == "__main__":
    main()
