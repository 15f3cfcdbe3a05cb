#!/usr/bin/env python3
"""End to end, under Xvfb with openbox: each window asks the window manager
for the buttons it should have (main window: no minimise; interval dialog:
close only; user-ID dialog: none), and where openbox offers one anyway it
does the sensible thing: a minimised user-ID dialog comes straight back, and
the user-ID dialog closed by the window manager (Alt+F4) ends with the text
as it stands, here empty, so the enciphered slide then fails on the empty
key with the default error display.

Usage: window_buttons.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed, 77 skipped (no Xvfb).
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_slide as x  # noqa: E402

# _MOTIF_WM_HINTS functions
RESIZE, MOVE, MINIMIZE, MAXIMIZE, CLOSE = 0x2, 0x4, 0x8, 0x10, 0x20
USER_ID = "Mivrel\u3000ユーザＩＤ入力"
INTERVAL = "Mivrel\u3000時間間隔の設定"


def functions(wid, env):
    out = subprocess.run(["xprop", "-id", wid, "_MOTIF_WM_HINTS"], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout
    if "=" not in out:
        x.fail("window %s has no _MOTIF_WM_HINTS" % wid)
    values = [int(v, 16) for v in out.split("=")[1].split(",")]
    if not values[0] & 1:
        x.fail("window %s does not say which functions it has: %s" % (wid, out.strip()))
    return values[1] & (RESIZE | MOVE | MINIMIZE | MAXIMIZE | CLOSE)


def visible(name, env):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.split()


def main():
    viewer = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="mivrel-buttons-")
    home = tempfile.mkdtemp(prefix="mivrel-buttons-home-")
    wm_home = tempfile.mkdtemp(prefix="mivrel-buttons-wm-")
    # Listed once encrypted mode is on; with an empty user ID it cannot be
    # deciphered.
    x.write_bmp(os.path.join(folder, "secret.bmr"), 8, 8, (1, 2, 3))
    xvfb, display = x.start_xvfb()
    wm = viewer_proc = None
    try:
        wm = x.start_wm(display, wm_home)
        env = x.session_bus_env(dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                                     XDG_CONFIG_HOME=os.path.join(home, ".config")))
        viewer_proc = subprocess.Popen([viewer], cwd=folder, env=env)
        wid, _ = x.window_of(viewer_proc.pid, env, time.monotonic() + 15)
        if functions(wid, env) != RESIZE | MOVE | MAXIMIZE | CLOSE:
            x.fail("main window functions %#x" % functions(wid, env))

        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        x.key(env, "F10", "Right", "Down", "Return")
        interval = x.window_named(INTERVAL, env, time.monotonic() + 10)
        if functions(interval, env) & (MINIMIZE | MAXIMIZE | CLOSE) != CLOSE:
            x.fail("interval dialog functions %#x" % functions(interval, env))
        subprocess.run(["xdotool", "windowactivate", "--sync", interval], env=env, check=True)
        x.key(env, "alt+F4")
        x.settled(lambda: visible(INTERVAL, env), lambda ws: not ws, 5, "its close did not close the interval dialog")

        subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
        x.key(env, "F10", "Right", "Return")
        dialog = x.window_named(USER_ID, env, time.monotonic() + 10)
        if functions(dialog, env) & (MINIMIZE | MAXIMIZE | CLOSE):
            x.fail("user-ID dialog functions %#x" % functions(dialog, env))

        # Minimised by the window manager, it comes back with the window.
        subprocess.run(["xdotool", "windowminimize", dialog], env=env, check=True)
        time.sleep(0.5)
        x.settled(lambda: visible(USER_ID, env), lambda ws: dialog in ws, 5, "the minimised user-ID dialog stayed away")
        if wid not in x.windows_of(viewer_proc.pid, env):
            x.fail("the main window stayed hidden after the dialog was minimised")

        # Closed by the window manager: encrypted mode with an empty user ID.
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], env=env, check=True)
        x.key(env, "alt+F4")
        x.settled(lambda: visible(USER_ID, env), lambda ws: not ws, 5, "Alt+F4 did not close the user-ID dialog")
        box = x.window_named("Mivrel ZededUzuv", env, time.monotonic() + 10)
        subprocess.run(["xdotool", "windowactivate", "--sync", box], env=env, check=True)
        x.key(env, "Return")
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], env=env, check=True)
        x.key(env, "Escape")
        try:
            viewer_proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            x.fail("Esc did not end the viewer")
        viewer_proc = None
        print("PASS: window functions as asked; the minimised dialog came back; Alt+F4 left an empty user ID",
              flush=True)
    finally:
        x.stop_all(viewer_proc, wm, xvfb, folder, home, wm_home)


if __name__ == "__main__":
    main()
