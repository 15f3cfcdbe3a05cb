#!/usr/bin/env python3
"""End to end: the real viewer under Xvfb, started in a folder of flat-coloured
pictures, shows the first one fitted and centred after the first tick, and
closes on Esc leaving the folder as it was.

Usage: first_slide.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb).
"""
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


def start_xvfb():
    if not shutil.which("Xvfb"):
        print("SKIP: Xvfb is not installed", flush=True)
        sys.exit(SKIP)
    for tool in ("xwd", "xdotool", "xwininfo"):
        if not shutil.which(tool):
            fail(tool + " is not installed (scripts/install-deps.sh installs it)")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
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


def window_of(pid, env, deadline):
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()
        for wid in found:
            info = subprocess.run(["xwininfo", "-id", wid], env=env, stdout=subprocess.PIPE,
                                  text=True).stdout
            geo = {}
            for line in info.splitlines():
                line = line.strip()
                for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                    if line.startswith(key + ":"):
                        geo[key] = int(line.split(":")[1])
            if geo.get("Width", 0) > 100:
                return wid, geo
        time.sleep(0.05)
    fail("the main window did not appear")


def main():
    if len(sys.argv) != 2:
        fail("usage: first_slide.py path/to/zededuzuv")
    binary = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="mivrel-e2e-")
    xvfb, display = start_xvfb()
    viewer = None
    try:
        for name, w, h, rgb in PICTURES:
            write_bmp(os.path.join(folder, name), w, h, rgb)
        before = sorted(os.listdir(folder))

        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid, geo = window_of(viewer.pid, env, time.monotonic() + 15)

        title = subprocess.run(["xdotool", "getwindowname", wid], env=env, stdout=subprocess.PIPE,
                               text=True).stdout.rstrip("\n")
        if title != " Mivrel\u3000スライドショー":
            fail("window caption %r" % title)
        if geo["Width"] != CLIENT_W or geo["Height"] < CLIENT_H:
            fail("window %dx%d, expected a client area of %dx%d below the menu bar"
                 % (geo["Width"], geo["Height"], CLIENT_W, CLIENT_H))
        screen = Screen(env)
        x, y = geo["Absolute upper-left X"], geo["Absolute upper-left Y"]
        if abs(2 * x + geo["Width"] - screen.width) > 1 or abs(2 * y + geo["Height"] - screen.height) > 1:
            fail("window at (%d,%d) is not centred on the %dx%d screen" % (x, y, screen.width, screen.height))
        # The panel sits below the menu bar: its top is what the menu bar adds.
        left = geo["Absolute upper-left X"]
        top = geo["Absolute upper-left Y"] + geo["Height"] - CLIENT_H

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

        # Esc closes the program at once.
        subprocess.run(["xdotool", "mousemove", str(left + PANEL_W // 2), str(top + PANEL_H // 2)], env=env,
                       check=True)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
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
        print("PASS: first picture %s at (%d,%d) %dx%d on %s; Esc closed the viewer"
              % (name, x0 - left, y0 - top, w, h, background), flush=True)
    finally:
        if viewer is not None:
            viewer.kill()
            viewer.wait()
        xvfb.terminate()
        try:
            xvfb.wait(timeout=5)
        except subprocess.TimeoutExpired:
            xvfb.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
