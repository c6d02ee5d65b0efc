#!/usr/bin/env python3
"""The launcher's memory while a game runs, against the demo world and its stand-in game.

    bench-play-memory [--shots DIR] [--keep SECONDS]

On a private Xvfb with openbox, tools/demo/run starts the demo world and the launcher; the walk of
tools/demo/drive.py signs in and waits until "Играть" is available (the pre-download has ended).
Then the proportional (PSS) and resident memory of the launcher and its browser processes is
taken with the window shown, "Играть" is pressed, and once the game's window is up and the launcher
hidden for it, the same again --keep seconds (default 60) later. The game is then closed the way a
player closes it, and the time from its window going to the launcher's window being back is taken.
With --shots, a picture of the screen before "Играть" and one after the launcher is back with its
report.

The last line: RESULT bench=playmem shown_pss_mib=… pss_mib=… rss_mib=… back_s=… processes=…
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
import drive  # noqa: E402


def children():
    """Parent of every process."""
    parent = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                line = f.read()
        except OSError:
            continue
        fields = line[line.rfind(")") + 2:].split()
        parent[int(name)] = int(fields[1])
    return parent


def tree(root):
    parent = children()
    out = [root]
    for p in out:
        out.extend(c for c, pp in parent.items() if pp == p)
    return out


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def find_launcher(run_pid, exe):
    for p in tree(run_pid):
        try:
            if os.path.realpath("/proc/%d/exe" % p) == exe:
                return p
        except OSError:
            pass
    return None


def memory(launcher):
    """(PSS KiB, RSS KiB, names) of the launcher and its browser processes (not the game)."""
    procs = [launcher] + [p for p in tree(launcher)[1:] if comm(p).startswith("WebKit")]
    pss = rss = 0
    names = []
    for p in procs:
        try:
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
            names.append(comm(p))
        except OSError:
            pass
    return pss, rss, names


def private_kib(pid):
    """The process's own memory (Private_Clean + Private_Dirty), which no other process shares."""
    own = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    own += int(line.split()[1])
    except OSError:
        pass
    return own


def detail(launcher):
    """The largest parts of each process's PSS, for --detail."""
    for p in [launcher] + [p for p in tree(launcher)[1:] if comm(p).startswith("WebKit")]:
        parts, name = {}, "[anon]"
        try:
            with open("/proc/%d/smaps" % p) as f:
                for line in f:
                    fields = line.split()
                    if "-" in fields[0] and len(fields) >= 5 and ":" not in fields[0]:
                        name = fields[5] if len(fields) > 5 else "[anon]"
                    elif fields[0] == "Pss:":
                        parts[name] = parts.get(name, 0) + int(fields[1])
        except OSError:
            continue
        top = sorted(parts.items(), key=lambda kv: -kv[1])[:8]
        print("  %s: %s" % (comm(p), ", ".join("%s %.1f" % (os.path.basename(n), v / 1024) for n, v in top)))


def start_display():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        part = os.read(r, 16)
        if not part:
            break
        number += part
    os.close(r)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [xvfb, wm]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--shots", default="")
    ap.add_argument("--keep", type=float, default=60.0)
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--detail", action="store_true", help="the largest mappings of each process, in MiB of PSS")
    args = ap.parse_args()
    exe = os.path.realpath(args.launcher)

    state = tempfile.mkdtemp(prefix="ferrowyn-bench-play-")
    helpers = start_display()
    env = dict(os.environ, FERROWYN_DEMO_STATE=state)
    run = subprocess.Popen(["bash", os.path.join(ROOT, "tools", "demo", "run"), exe], env=env, cwd=ROOT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    walk = drive.Walk(drive.arguments(["--user", "demo", "--password", "demo", "--keep", str(args.keep),
                                       "--timeout", str(args.timeout), "--report", "Игра закрыта",
                                       "--report", "Игра закрылась сразу"]))
    status = 1
    try:
        walk.find_launcher()
        walk.first_start()
        if not walk.on_play_screen():
            walk.sign_in()
        L = walk.launcher
        if not drive.wait_for(lambda: L.has_button(drive.PLAY), args.timeout, 0.3):
            raise RuntimeError("Играть did not become available")
        launcher = find_launcher(run.pid, exe)
        if launcher is None:
            raise RuntimeError("no launcher process")
        L.park_pointer()
        time.sleep(5)
        shown_pss, shown_rss, _ = memory(launcher)
        shown_own = private_kib(launcher)
        before = walk.copy_log() or ""
        L.park_pointer()
        time.sleep(1)
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            drive.run("import", "-silent", "-window", "root", os.path.join(args.shots, "before-game.png"))

        L.click(drive.PLAY)
        L.park_pointer()
        game = drive.wait_for(drive.game_window, args.timeout, 0.1)
        if not game:
            raise RuntimeError("no game window")
        seen = time.monotonic()
        if not drive.wait_for(lambda: not drive.viewable(L.win), 30, 0.1):
            raise RuntimeError("the launcher was not hidden for the game")
        while time.monotonic() < seen + args.keep:
            time.sleep(0.5)
        pss, rss, names = memory(launcher)
        print("while playing, %.0f s after the game's window: %s" % (args.keep, ", ".join(names)))
        if args.detail:
            detail(launcher)

        walk.x.request_close(game)
        if not drive.wait_for(lambda: drive.game_window() is None, 30, 0.02):
            raise RuntimeError("the game window stays")
        gone = time.monotonic()
        if not drive.wait_for(lambda: drive.viewable(L.win), 30, 0.02):
            raise RuntimeError("the launcher did not come back")
        back = time.monotonic() - gone
        walk.report(before)
        L.park_pointer()
        time.sleep(1)
        if args.shots:
            drive.run("import", "-silent", "-window", "root", os.path.join(args.shots, "after-game.png"))
        print("window shown, idle: proportional %.1f MiB, resident %.1f MiB; the launcher's own process %.1f MiB private"
              % (shown_pss / 1024, shown_rss / 1024, shown_own / 1024))
        print("hidden for the game: proportional %.1f MiB, resident %.1f MiB" % (pss / 1024, rss / 1024))
        print("the game's window gone to the launcher's window back: %.3f s" % back)
        print("RESULT bench=playmem shown_pss_mib=%.1f pss_mib=%.1f rss_mib=%.1f back_s=%.3f processes=%d"
              % (shown_pss / 1024, pss / 1024, rss / 1024, back, len(names)))
        status = 0
    except Exception as e:
        print("bench-play-memory: %s" % e, file=sys.stderr)
        try:
            with open(os.path.join(state, "launcher.log"), encoding="utf-8", errors="replace") as f:
                sys.stderr.write(f.read()[-3000:])
        except OSError:
            pass
    finally:
        walk.x.close()
        try:
            os.killpg(run.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        run.wait()
        for h in reversed(helpers):
            h.terminate()
            h.wait()
        shutil.rmtree(state, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
