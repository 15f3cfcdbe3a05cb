#!/usr/bin/env python3
"""End to end: an exit that never waits on storage. A preloaded shim makes
one call hang for good, as on a hung network mount: the first folder's
listing (readdir), a slide list's read, the save's fsync, or the look-up
(stat) of the temporary pictures in the work folder. Esc, the close box and
SIGTERM must each end the viewer (asserted within 2 s; the time taken is
printed), the process gone with all its threads, and nothing deciphered
left behind where it could be deleted; what a stuck work folder keeps goes
at the next run. Then the X server is killed under an enciphered show:
the viewer ends without leaving a deciphered Sumtmp.* in the work folder.
Runs under Xvfb with openbox, as first_slide.py does.

Usage: stuck_exit.py path/to/zededuzuv path/to/block_reads.so readdir|list|fsync|stat|x
Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from first_slide import fail, start_xvfb, start_wm, stop_all, window_named, write_bmp  # noqa: E402
from blocking_reads import (KEY, TEMPS, blocking_env, clean_up, encipher, focus_main_window, key,  # noqa: E402
                            switch_encrypted_on, wait_for)

BOUND = 2.0  # seconds from the close to the process's end
SAVE_DIALOG = "Mivrelスライドショー\u3000画像の保存"
LIST_DIALOG = "スライドリストの指定"


def plant_temps(folder):
    for name in TEMPS:  # left over from an earlier run
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"deciphered picture")


def type_into(env, title, text):
    dialog = window_named(title, env, time.monotonic() + 10)
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=env, check=True)
    time.sleep(0.3)
    subprocess.run(["xdotool", "type", "--delay", "10", text], env=env, check=True)
    key(env, "Return")


class Run:
    """One viewer over a folder of slides, a folder for lists or saves, and a scratch home."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="mivrel-e2e-stuck-")
        self.other = tempfile.mkdtemp(prefix="mivrel-e2e-stuck-other-")
        self.scratch = tempfile.mkdtemp(prefix="mivrel-e2e-stuck-home-")

    def remove(self):
        clean_up(None, self.folder, self.other, self.scratch)


# Each stuck call: what the folders hold, which folder's call hangs (and on
# which names), how the viewer is driven into it, and what must hold after.
def readdir_setup(run):
    write_bmp(os.path.join(run.folder, "slide.bmp"), 64, 48, (10, 200, 30))
    plant_temps(run.folder)
    return run.folder, "readdir", None


def readdir_check(run):
    return [n for n in TEMPS if os.path.exists(os.path.join(run.folder, n))]


def list_setup(run):
    write_bmp(os.path.join(run.folder, "picture.bmp"), 64, 48, (10, 200, 30))
    run.listed = os.path.join(os.path.realpath(run.other), "slide.slt")
    run.list_bytes = encipher(("header\r\n%s\r\n" % os.path.join(run.folder, "picture.bmp")).encode(), "quzol")
    with open(run.listed, "wb") as f:
        f.write(run.list_bytes)
    return run.other, "read", None


def list_drive(run, env):
    key(env, "F10", "Down", "Return")  # ファイル's second item opens the list dialog
    type_into(env, LIST_DIALOG, run.listed)


def list_check(run):
    with open(run.listed, "rb") as f:
        same = f.read() == run.list_bytes
    left = sorted(os.listdir(run.other))
    return [] if same and left == ["slide.slt"] else ["the list's folder: %s, list %s" % (left, same)]


def save_setup(run):
    write_bmp(os.path.join(run.folder, "picture.bmp"), 64, 48, (10, 200, 30))
    return run.other, "fsync", ""


def save_drive(run, env):
    time.sleep(2.0)  # the first slide is on screen
    key(env, "F10", "Right", "Down", "Down", "Return")  # オプション → 画面切換えを手動にする
    time.sleep(0.3)
    key(env, "shift+F10", "Down", "Down", "Return")  # 画像をセピア色に変更, which enables the save
    time.sleep(0.5)
    key(env, "shift+F10", "Up", "Return")  # 現在の画像を保存
    type_into(env, SAVE_DIALOG, os.path.join(os.path.realpath(run.other), "saved.bmp"))


def save_check(run):
    # The write never finished: no file stands at the name.
    return ["saved.bmp"] if os.path.exists(os.path.join(run.other, "saved.bmp")) else []


def stat_setup(run):
    write_bmp(os.path.join(run.folder, "picture.bmp"), 64, 48, (10, 200, 30))
    plant_temps(run.folder)
    return run.folder, "stat", "Sumtmp"


def stat_drive(run, env):
    time.sleep(2.0)  # the show runs; nothing looks at the temporary pictures before the exit


def stat_check(run):
    return []  # the look-up is stuck: they stay for the next run (checked after it)


CASES = {
    "readdir": ("the first folder's readdir", readdir_setup, None, readdir_check, True),
    "list": ("a slide list's read", list_setup, list_drive, list_check, True),
    "fsync": ("the save's fsync", save_setup, save_drive, save_check, True),
    "stat": ("the work folder's stat", stat_setup, stat_drive, stat_check, False),
}
CLOSES = ("Esc", "the close box", "SIGTERM")


def close_viewer(viewer, env, wid, close):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
    start = time.monotonic()
    if close == "SIGTERM":
        viewer.send_signal(signal.SIGTERM)
    else:
        subprocess.run(["xdotool", "key", "Escape" if close == "Esc" else "alt+F4"], env=env, check=True)
    try:
        code = viewer.wait(timeout=10)
    except subprocess.TimeoutExpired:
        return None, None
    return time.monotonic() - start, code


def stuck_once(binary, shim, display, name, close):
    title, setup, drive, check, marked_before = CASES[name]
    what = "%s stuck, closed by %s" % (title, close)
    run = Run()
    viewer = None
    try:
        block_dir, call, names = setup(run)
        marks, env = blocking_env(shim, display, block_dir, run.scratch, call)
        if names is not None:
            env["MIVREL_BLOCK_NAMES"] = names
        viewer = subprocess.Popen([binary], cwd=run.folder, env=env)
        wid = focus_main_window(viewer, env)
        if drive:
            drive(run, env)
        if marked_before:
            wait_for(lambda: os.listdir(marks), 15, what + ": the viewer never reached the stuck call")
        time.sleep(0.5)  # well into the wait
        if viewer.poll() is not None:
            fail(what + ": the viewer ended by itself with %d" % viewer.returncode)
        pid = viewer.pid
        took, code = close_viewer(viewer, env, wid, close)
        if took is None:
            fail(what + ": the viewer did not end within 10 s")
        viewer = None
        expected = -signal.SIGTERM if close == "SIGTERM" else 0
        if code != expected:
            fail(what + ": the viewer ended with %d, not %d" % (code, expected))
        if took > BOUND:
            fail(what + ": the viewer took %.0f ms to end" % (took * 1000))
        if os.path.exists("/proc/%d" % pid):
            fail(what + ": the process is still there")
        left = check(run)
        if left:
            fail(what + ": left %s" % ", ".join(left))
        if not marked_before:
            if not os.listdir(marks):
                fail(what + ": the exit never reached the stuck look-up")
            next_run(binary, display, run, what)
        print("ok  %s: ended in %.0f ms with %d thread(s) stuck" % (what, took * 1000, len(os.listdir(marks))),
              flush=True)
    finally:
        clean_up(viewer)
        run.remove()


def next_run(binary, display, run, what):
    """A run on healthy storage deletes what the stuck one had to leave."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=run.scratch,
               XDG_CONFIG_HOME=os.path.join(run.scratch, ".config"))
    viewer = subprocess.Popen([binary], cwd=run.folder, env=env)
    try:
        wid = focus_main_window(viewer, env)
        time.sleep(0.5)
        took, code = close_viewer(viewer, env, wid, "Esc")
        viewer = None
        if took is None or code != 0:
            fail(what + ": the next run did not end cleanly")
        left = [n for n in TEMPS if os.path.exists(os.path.join(run.folder, n))]
        if left:
            fail(what + ": the next run left %s" % ", ".join(left))
    finally:
        clean_up(viewer)


def x_killed_once(binary, shim, stuck):
    """The X server killed during an enciphered show (its decipher stuck on
    the source's read, or running freely): no deciphered Sumtmp.* stays."""
    what = "X server killed during an enciphered show%s" % (", its read stuck" if stuck else "")
    wm_home = tempfile.mkdtemp(prefix="mivrel-e2e-wm-")
    run = Run()
    xvfb, display = start_xvfb()
    wm = viewer = None
    try:
        wm = start_wm(display, wm_home)
        bmp = os.path.join(run.scratch, "plain.bmp")
        write_bmp(bmp, 640, 480, (10, 200, 30))
        with open(bmp, "rb") as f, open(os.path.join(run.folder, "slide.bmr"), "wb") as out:
            out.write(encipher(f.read(), KEY))
        marks, env = blocking_env(shim, display, run.folder, run.scratch, "read" if stuck else "none")
        viewer = subprocess.Popen([binary], cwd=run.folder, env=env, stderr=subprocess.DEVNULL)
        focus_main_window(viewer, env)
        switch_encrypted_on(viewer, env, what)
        if stuck:
            wait_for(lambda: os.path.exists(os.path.join(run.folder, "Sumtmp.bmp")), 10,
                     what + ": no temporary picture while deciphering")
        else:
            time.sleep(3.2)  # a few slides deciphered, shown and deleted
        xvfb.kill()
        xvfb.wait()
        xvfb = None
        start = time.monotonic()
        try:
            code = viewer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail(what + ": the viewer did not end within 10 s")
        took = time.monotonic() - start
        viewer = None
        left = [n for n in TEMPS if os.path.exists(os.path.join(run.folder, n))]
        if left:
            fail(what + ": left %s" % ", ".join(left))
        print("ok  %s: ended in %.0f ms (status %d), no Sumtmp.* left" % (what, took * 1000, code), flush=True)
    finally:
        for proc in (viewer, wm):  # the display may be gone already
            if proc is not None:
                proc.kill()
                proc.wait()
        if xvfb is not None:
            stop_all(None, None, xvfb)
        run.remove()
        shutil.rmtree(wm_home, ignore_errors=True)


def main():
    """One case of CASES, or "x" for the X server's end."""
    if len(sys.argv) != 4 or sys.argv[3] not in list(CASES) + ["x"]:
        fail("usage: stuck_exit.py path/to/zededuzuv path/to/block_reads.so %s" % "|".join(list(CASES) + ["x"]))
    binary, shim, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    if case == "x":
        for stuck in (True, False):
            x_killed_once(binary, shim, stuck)
        print("PASS: the X server's end leaves no deciphered picture", flush=True)
        return
    wm_home = tempfile.mkdtemp(prefix="mivrel-e2e-wm-")
    xvfb, display = start_xvfb()
    wm = None
    try:
        wm = start_wm(display, wm_home)
        for close in CLOSES:
            stuck_once(binary, shim, display, case, close)
    finally:
        stop_all(None, wm, xvfb)
        shutil.rmtree(wm_home, ignore_errors=True)
    print("PASS: Esc, the close box and SIGTERM end the viewer while %s hangs" % CASES[case][0], flush=True)


if __name__ == "__main__":
    main()
