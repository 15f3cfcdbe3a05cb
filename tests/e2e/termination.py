#!/usr/bin/env python3
"""End to end: SIGTERM, SIGINT and SIGHUP end the real viewer as a close
does, whatever is open: nothing, a message box, and (under Xvfb with openbox)
a menu, the folder dialog, the interval dialog and the user-ID dialog; also
when it was started with its standard streams closed. It is
started in a folder that holds leftover temporary pictures; after the signal
it must be gone at once (the goal is a second; past 2 s it fails), ended by
that signal, with both temporary pictures deleted. The time each took is
printed against the goal.

Usage: termination.py path/to/zededuzuv
Exit codes: 0 passed, 1 failed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import first_slide as x  # noqa: E402

GOAL_MS, LIMIT_MS = 1000, 2000  # from the signal to the viewer's end


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def catches(pid, sig):
    """Whether process `pid` has a handler for `sig` (its SigCgt mask)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (sig - 1)) & 1 == 1
    except OSError:
        pass
    return False


def wait_for_handler(proc, sig):
    """Returns once `proc` catches `sig`: from then on a signal is noted and
    waits for the event loop, however early it comes."""
    deadline = time.monotonic() + 20
    while not catches(proc.pid, sig):
        if proc.poll() is not None:
            fail("the viewer ended by itself: " + (proc.stderr.read().decode(errors="replace") if proc.stderr else ""))
        if time.monotonic() > deadline:
            proc.kill()
            fail("the viewer never installed its handler for %s" % sig.name)
        time.sleep(0.02)


def plant_temps(folder):
    temps = [os.path.join(folder, n) for n in ("Sumtmp.bmp", "Sumtmp.jpg")]
    for t in temps:
        with open(t, "wb") as f:
            f.write(b"deciphered picture")
    return temps


def end_by(proc, sig, temps, what):
    """Sends `sig` and checks how and how fast the viewer ended."""
    start = time.monotonic()
    proc.send_signal(sig)
    try:
        rc = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("%s did not end the viewer %s" % (sig.name, what))
    took = (time.monotonic() - start) * 1000
    if rc != -sig:
        fail("%s %s: the viewer ended with %d, not by the signal" % (sig.name, what, rc))
    left = [t for t in temps if os.path.exists(t)]
    if left:
        fail("%s %s left %s" % (sig.name, what, ", ".join(map(os.path.basename, left))))
    # The bound is generous for a sanitizer build on a loaded machine.
    if took > LIMIT_MS:
        fail("%s %s took %.0f ms to end the viewer" % (sig.name, what, took))
    print("ok  %s %s: ended by the signal in %.0f ms (goal %d ms), temporary pictures deleted"
          % (sig.name, what, took, GOAL_MS), flush=True)


def run_once(viewer, sig, undecodable=False):
    with tempfile.TemporaryDirectory() as folder:
        if undecodable:
            # The first tick finds no picture in it and opens its message box.
            with open(os.path.join(folder, "bad.jpg"), "wb") as f:
                f.write(b"not a picture at all")
        env = x.session_bus_env(dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        proc = subprocess.Popen([viewer], cwd=folder, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for_handler(proc, sig)
        temps = plant_temps(folder)
        if undecodable:
            time.sleep(2.0)  # past the first tick: its box is open
        end_by(proc, sig, temps, "with a message box open" if undecodable else "with nothing open")


def closed_streams(viewer):
    """Started with standard output and error closed, the viewer's own
    descriptors took their numbers (under X the display connection took 2,
    and Qt's first warning went into it as protocol); each must be
    /dev/null instead, and the signal still ends the viewer."""
    with tempfile.TemporaryDirectory() as folder:
        env = x.session_bus_env(dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        env.pop("XDG_RUNTIME_DIR", None)  # Qt warns on standard error about it
        proc = subprocess.Popen([viewer], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                preexec_fn=lambda: (os.close(1), os.close(2)))
        wait_for_handler(proc, signal.SIGTERM)
        for fd in (1, 2):
            held = os.readlink("/proc/%d/fd/%d" % (proc.pid, fd))
            if held != "/dev/null":
                proc.kill()
                fail("closed descriptor %d became the viewer's own %s" % (fd, held))
        end_by(proc, signal.SIGTERM, plant_temps(folder), "started with its standard streams closed")


def under_x11(viewer):
    """A menu and each dialog open on a real display when the signal comes."""
    if not shutil.which("Xvfb"):
        print("SKIP: menus and dialogs: Xvfb is not installed", flush=True)
        return
    home = tempfile.mkdtemp(prefix="mivrel-term-home-")
    wm_home = tempfile.mkdtemp(prefix="mivrel-term-wm-")
    xvfb, display = x.start_xvfb()
    wm = proc = None
    # What to open, from the main window with the keys, and how to know it
    # is open: a window of that caption, or a menu (a second window).
    cases = [
        (signal.SIGTERM, "with a menu open", ["F10"], None),
        (signal.SIGINT, "with the folder dialog open", ["F10", "Return"], "画像ディレクトリの指定"),
        (signal.SIGHUP, "with the user-ID dialog open", ["F10", "Right", "Return"], "Mivrel\u3000ユーザＩＤ入力"),
        (signal.SIGTERM, "with the interval dialog open", ["F10", "Right", "Down", "Return"],
         "Mivrel\u3000時間間隔の設定"),
    ]
    try:
        wm = x.start_wm(display, wm_home)
        env = x.session_bus_env(dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                                     XDG_CONFIG_HOME=os.path.join(home, ".config")))
        for sig, what, keys, caption in cases:
            with tempfile.TemporaryDirectory() as folder:
                x.write_bmp(os.path.join(folder, "a.bmp"), 64, 48, (200, 40, 30))
                proc = subprocess.Popen([viewer], cwd=folder, env=env, stdout=subprocess.DEVNULL)
                wid, _ = x.window_of(proc.pid, env, time.monotonic() + 15)
                wait_for_handler(proc, sig)
                subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env, check=True)
                x.key(env, *keys)
                if caption is None:
                    x.settled(lambda: [m for m in x.windows_of(proc.pid, env) if m != wid],
                              lambda ms: len(ms) == 1, 5, "F10 opened no single menu; menu windows")
                else:
                    x.window_named(caption, env, time.monotonic() + 10)
                temps = plant_temps(folder)
                end_by(proc, sig, temps, what)
                proc = None
    finally:
        x.stop_all(proc, wm, xvfb, home, wm_home)


def main():
    viewer = sys.argv[1]
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        run_once(viewer, sig)
    # A box waits for the user in a loop of its own: the signal ends that too,
    # and the box the loader would open next.
    run_once(viewer, signal.SIGTERM, undecodable=True)
    closed_streams(viewer)
    under_x11(viewer)


if __name__ == "__main__":
    main()
