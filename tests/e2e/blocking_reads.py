#!/usr/bin/env python3
"""End to end: storage whose reads never return does not freeze the viewer.
A preloaded shim makes the existence test, the open or the read of every
slide in the folder block for good, as on a hung network mount. Once the
tick is stuck in such a call, Esc (and the close box, and the close command
of the menu) must end the viewer at once (the goal is 300 ms; the time is
printed, and past 2 s it fails), with exit code 0, leaving no
temporary picture behind (leftovers from an earlier run are deleted, and so
is the one an enciphered slide was being deciphered into). The folder dialog
entering a folder whose read or look-up hangs still closes by Esc at once
(the goal is a second; past 3 s it fails), and the viewer goes on; a slide list whose open or read hangs leaves
Esc ending the viewer at once. Runs under Xvfb with openbox, as
first_slide.py does.

Usage: blocking_reads.py path/to/zededuzuv path/to/block_reads.so
Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from first_slide import (fail, session_bus_env, start_xvfb, start_wm, stop_all, window_named, window_of,  # noqa: E402
                         windows_of, write_bmp)

# Seconds from Esc to the viewer's end and to the folder dialog's end: the
# goals, printed beside each time taken, and the bounds that fail, generous
# for a sanitizer build on a loaded machine and still far below a wait on
# the storage, which never ends.
GOAL, LIMIT = 0.300, 2.0
DIALOG_GOAL, DIALOG_LIMIT = 1.0, 3.0
DIALOG = "画像ディレクトリの指定"
LIST_DIALOG = "スライドリストの指定"
KEY = "Taro"
TEMPS = ("Sumtmp.bmp", "Sumtmp.jpg")


def encipher(data, key):
    """The viewer's password-only cipher, for a key of ASCII letters."""
    k = key.encode()
    return bytes(b ^ k[i % len(k)] ^ 0x75 for i, b in enumerate(data))


def wait_for(ready, seconds, what):
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() > deadline:
            fail(what)
        time.sleep(0.02)


def key(env, *keys):
    subprocess.run(["xdotool", "key", "--delay", "40"] + list(keys), env=env, check=True)


# How the viewer is closed: the keys, and the last of them starts the clock.
CLOSES = {
    "Esc": [["Escape"]],
    "the close box": [["alt+F4"]],  # openbox closes the window as its close box does
    "the close command": [["F10"], ["Up", "Return"]],  # ファイル's last item, 終了
}


def blocking_env(shim, display, folder, scratch, call):
    """The shim's marks folder (one file per stuck thread) and the viewer's
    environment, with `call` hanging under `folder`."""
    marks = os.path.join(scratch, "blocked")
    os.mkdir(marks)
    env = session_bus_env(dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=scratch,
                               XDG_CONFIG_HOME=os.path.join(scratch, ".config"), LD_PRELOAD=shim,
                               MIVREL_BLOCK_DIR=os.path.realpath(folder), MIVREL_BLOCK_CALL=call,
                               MIVREL_BLOCK_MARKS=marks))
    return marks, env


def focus_main_window(viewer, env):
    wid, _ = window_of(viewer.pid, env, time.monotonic() + 15)
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
    return wid


def switch_encrypted_on(viewer, env, what):
    """Encrypted mode: オプション's first item, then the user ID and Enter."""
    key(env, "F10", "Right", "Return")
    deadline = time.monotonic() + 10
    while len(windows_of(viewer.pid, env)) < 2:
        if time.monotonic() > deadline:
            fail(what + ": the user ID dialog did not open")
        time.sleep(0.05)
    time.sleep(0.3)
    subprocess.run(["xdotool", "type", "--delay", "40", KEY], env=env, check=True)
    key(env, "Return")


def clean_up(viewer, *folders):
    """Kills the viewer when it is still running and removes the folders."""
    if viewer is not None:
        viewer.kill()
        viewer.wait()
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)


def end_by(viewer, env, keys, what):
    """Presses `keys`, which must end the viewer with exit code 0 within
    LIMIT; the seconds it took, to be printed against GOAL."""
    start = time.monotonic()
    subprocess.run(["xdotool", "key", "--delay", "20"] + keys, env=env, check=True)
    try:
        code = viewer.wait(timeout=10)
    except subprocess.TimeoutExpired:
        fail(what + ": the viewer did not end within 10 s")
    took = time.monotonic() - start
    if code != 0:
        fail(what + ": the viewer ended with exit code %d" % code)
    if took > LIMIT:
        fail(what + ": the viewer took %.0f ms to end" % (took * 1000))
    return took


def run_once(binary, shim, display, call, enciphered, close="Esc"):
    what = "%s blocked%s, closed by %s" % (call, ", enciphered slide" if enciphered else "", close)
    folder = tempfile.mkdtemp(prefix="mivrel-e2e-block-")
    scratch = tempfile.mkdtemp(prefix="mivrel-e2e-block-home-")
    viewer = None
    try:
        if enciphered:
            bmp = os.path.join(scratch, "plain.bmp")
            write_bmp(bmp, 64, 48, (10, 200, 30))
            with open(bmp, "rb") as f, open(os.path.join(folder, "slide.bmr"), "wb") as out:
                out.write(encipher(f.read(), KEY))
        else:
            write_bmp(os.path.join(folder, "slide.bmp"), 64, 48, (10, 200, 30))
            for name in TEMPS:  # left over from an earlier run
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(b"deciphered picture")
        marks, env = blocking_env(shim, display, folder, scratch, call)
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid = focus_main_window(viewer, env)
        if enciphered:
            switch_encrypted_on(viewer, env, what)
        wait_for(lambda: os.listdir(marks), 15, what + ": the viewer never reached the blocking call")
        if enciphered:
            # The decoding ahead may have read the slide first and be the one
            # stuck; the tick, a second apart at most, is stuck too by then.
            time.sleep(1.5)
        if enciphered and call == "read":
            # Stuck while deciphering: the temporary picture is being written.
            wait_for(lambda: os.path.exists(os.path.join(folder, "Sumtmp.bmp")), 5,
                     what + ": no temporary picture while deciphering")
        time.sleep(0.5)  # well into the wait
        if viewer.poll() is not None:
            fail(what + ": the viewer ended by itself with %d" % viewer.returncode)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        *before, last = CLOSES[close]
        for keys in before:
            key(env, *keys)
            time.sleep(0.3)
        stuck = len(os.listdir(marks))
        took = end_by(viewer, env, last, what)
        viewer = None
        left = [n for n in TEMPS if os.path.exists(os.path.join(folder, n))]
        if left:
            fail(what + ": left %s" % ", ".join(left))
        print("ok  %s: ended in %.0f ms (goal %.0f ms) with %d thread(s) stuck, no temporary picture left"
              % (what, took * 1000, GOAL * 1000, stuck), flush=True)
    finally:
        clean_up(viewer, folder, scratch)


def visible_named(name, env):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()


def dialog_once(binary, shim, display, call):
    """The folder dialog enters the folder "slides" (typed by its whole path,
    so that OK looks at it on the disk), whose look-up (stat) or listing
    (opendir) hangs; Esc closes the dialog at once, and the viewer goes on."""
    what = "folder dialog, %s of the folder blocked" % call
    folder = tempfile.mkdtemp(prefix="mivrel-e2e-block-")
    scratch = tempfile.mkdtemp(prefix="mivrel-e2e-block-home-")
    viewer = None
    try:
        write_bmp(os.path.join(folder, "picture.bmp"), 64, 48, (10, 200, 30))
        os.mkdir(os.path.join(folder, "slides"))
        marks, env = blocking_env(shim, display, folder, scratch, call)
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid = focus_main_window(viewer, env)
        key(env, "F10", "Return")  # ファイル's first item opens the folder dialog
        dialog = window_named(DIALOG, env, time.monotonic() + 10)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=env, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "10", os.path.join(os.path.realpath(folder), "slides")],
                       env=env, check=True)
        key(env, "Return")
        wait_for(lambda: os.listdir(marks), 10, what + ": the dialog never reached the blocking call")
        time.sleep(0.3)
        if not visible_named(DIALOG, env):
            fail(what + ": the dialog closed by itself")
        start = time.monotonic()
        key(env, "Escape")
        while visible_named(DIALOG, env):
            if time.monotonic() - start > 10:
                fail(what + ": Esc did not close the dialog within 10 s")
            time.sleep(0.02)
        took = time.monotonic() - start
        if took > DIALOG_LIMIT:
            fail(what + ": the dialog took %.0f ms to close" % (took * 1000))
        # The viewer goes on: its own Esc still ends it at once.
        time.sleep(0.3)
        if viewer.poll() is not None:
            fail(what + ": the viewer ended with the dialog (%d)" % viewer.returncode)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        key(env, "Escape")
        try:
            code = viewer.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail(what + ": the viewer did not end after the dialog")
        viewer = None
        if code != 0:
            fail(what + ": the viewer ended with exit code %d" % code)
        print("ok  %s: Esc closed the dialog in %.0f ms (goal %.0f ms) with %d thread(s) stuck; the viewer went on"
              % (what, took * 1000, DIALOG_GOAL * 1000, len(os.listdir(marks))), flush=True)
    finally:
        clean_up(viewer, folder, scratch)


def list_once(binary, shim, display, call):
    """ファイル → リストファイルの読込み on a slide list whose open or read
    hangs: the list dialog closes, the viewer waits for the read without
    freezing, and Esc ends it at once."""
    what = "slide list, its %s blocked" % call
    folder = tempfile.mkdtemp(prefix="mivrel-e2e-block-")
    lists = tempfile.mkdtemp(prefix="mivrel-e2e-block-list-")
    scratch = tempfile.mkdtemp(prefix="mivrel-e2e-block-home-")
    viewer = None
    try:
        write_bmp(os.path.join(folder, "picture.bmp"), 64, 48, (10, 200, 30))
        listed = os.path.join(os.path.realpath(lists), "slide.slt")
        with open(listed, "wb") as f:
            f.write(encipher(("header\r\n%s\r\n" % os.path.join(folder, "picture.bmp")).encode(), "quzol"))
        marks, env = blocking_env(shim, display, lists, scratch, call)
        viewer = subprocess.Popen([binary], cwd=folder, env=env)
        wid = focus_main_window(viewer, env)
        key(env, "F10", "Down", "Return")  # ファイル's second item opens the list dialog
        dialog = window_named(LIST_DIALOG, env, time.monotonic() + 10)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], env=env, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "10", listed], env=env, check=True)
        key(env, "Return")
        wait_for(lambda: os.listdir(marks), 10, what + ": the list's read never reached the blocking call")
        wait_for(lambda: not visible_named(LIST_DIALOG, env), 5, what + ": the list dialog stayed open")
        time.sleep(0.5)  # well into the wait
        if viewer.poll() is not None:
            fail(what + ": the viewer ended by itself with %d" % viewer.returncode)
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        took = end_by(viewer, env, ["Escape"], what)
        viewer = None
        if sorted(os.listdir(lists)) != ["slide.slt"]:
            fail(what + ": the list's folder holds %s" % sorted(os.listdir(lists)))
        print("ok  %s: ended in %.0f ms (goal %.0f ms) with %d thread(s) stuck"
              % (what, took * 1000, GOAL * 1000, len(os.listdir(marks))), flush=True)
    finally:
        clean_up(viewer, folder, lists, scratch)


def main():
    if len(sys.argv) != 3:
        fail("usage: blocking_reads.py path/to/zededuzuv path/to/block_reads.so")
    binary, shim = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    wm_home = tempfile.mkdtemp(prefix="mivrel-e2e-wm-")
    xvfb, display = start_xvfb()
    wm = None
    try:
        wm = start_wm(display, wm_home)
        for call in ("stat", "open", "read"):
            run_once(binary, shim, display, call, enciphered=False)
        for call in ("open", "read"):
            run_once(binary, shim, display, call, enciphered=True)
        for close in ("the close box", "the close command"):
            run_once(binary, shim, display, "read", enciphered=False, close=close)
        for call in ("stat", "opendir"):
            dialog_once(binary, shim, display, call)
        for call in ("open", "read"):
            list_once(binary, shim, display, call)
    finally:
        stop_all(None, wm, xvfb)
        shutil.rmtree(wm_home, ignore_errors=True)
    print("PASS: Esc, the close box and the close command end the viewer at once while the slides' storage hangs;"
          " the folder dialog closes by Esc while a folder's read hangs; Esc ends the viewer while a slide list's"
          " read hangs", flush=True)


if __name__ == "__main__":
    main()
