#!/usr/bin/env python3
"""The launcher from its first start to the game and back, on a virtual screen against the demo world.

    python3 tests/demo/e2e.py --launcher PATH --state DIR [--shots DIR]

Starts Xvfb with openbox, the demo world (tools/demo/world.py) and the real launcher with data,
config and cache folders of its own, then lets tools/demo/drive.py walk it with input events:
three times, first as demo (first-start screen, download, sign-in, a game that runs until its window
is closed), then as crash (signed out and in again, a game that dies two seconds after its window
came up), then as broken (a game that plays a while and then fails with a crash report and the
JVM's error file); then the launcher is started again and its support text read from the
clipboard. After each
walk the files the launcher left are checked against the world's own records: the settings with
sealed tokens, the server list, the launch command without the token, the pack state.

Exit status 0 when every check holds; each check prints one "ok"/"FAIL" line.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
WORLD = os.path.join(REPO, "tools", "demo", "world.py")
DRIVE = os.path.join(REPO, "tools", "demo", "drive.py")

failures = []
SHOTS = [""]


def expect(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond or not detail else "\n     " + detail), flush=True)
    if not cond:
        failures.append(what)
    return cond


def wait_for(what, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Processes:
    """Children stopped in reverse order of their start (SIGTERM, then SIGKILL)."""

    def __init__(self):
        self.children = []

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, **kw)
        self.children.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.children):
            self.stop(p)


def read_env_sh(path):
    """The world's env.sh: lines of export NAME='value'."""
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith("export ") or "=" not in line:
                continue
            name, value = line[len("export "):].split("=", 1)
            if value.startswith("'") and value.endswith("'"):
                value = value[1:-1].replace("'\\''", "'")
            env[name] = value
    return env


def servers_dat_address(data):
    """The "ip" of the server list's entry, or None."""
    tag = b"\x08\x00\x02ip"
    at = data.find(tag)
    if at < 0 or len(data) < at + len(tag) + 2:
        return None
    n = int.from_bytes(data[at + len(tag):at + len(tag) + 2], "big")
    return data[at + len(tag) + 2:at + len(tag) + 2 + n].decode("utf-8", "replace")


def tokens_of(state, profile):
    """The clear access and client tokens the world issued to a profile, still valid now."""
    try:
        with open(os.path.join(state, "world", "tokens.json")) as f:
            tokens = json.load(f)
    except (OSError, ValueError):
        return [], []
    access = [t for t, e in tokens.items() if e.get("profile") == profile]
    client = sorted({e["client"] for e in tokens.values() if e.get("profile") == profile})
    return access, client


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def check_files(label, data, state, profile, game_port, access_before=()):
    """The files a walk leaves in the data folder, checked against the tokens the world issued."""
    access, client = tokens_of(state, profile)
    access = sorted(set(access) | set(access_before))
    expect("%s: the world issued a session to %s" % (label, profile), bool(access))

    settings_text = read_text(os.path.join(data, "settings.json"))
    settings = {}
    try:
        settings = json.loads(settings_text or "")
    except ValueError:
        pass
    expect("%s: settings.json names the player %s" % (label, profile), settings.get("username") == profile,
           settings_text or "no settings.json")
    for key in ("accessToken", "clientToken"):
        value = str(settings.get(key, ""))
        expect("%s: settings.json holds %s sealed" % (label, key), value.startswith("sealed:") and len(value) > 20,
               "%s = %r" % (key, value))
    clear_in_settings = [t for t in access + client if settings_text and t in settings_text]
    expect("%s: settings.json holds no clear token" % label, not clear_in_settings, repr(clear_in_settings))

    servers = os.path.join(data, "game", "servers.dat")
    address = None
    if expect("%s: game/servers.dat exists" % label, os.path.isfile(servers)):
        with open(servers, "rb") as f:
            address = servers_dat_address(f.read())
    expect("%s: servers.dat offers the project's server" % label, address == "127.0.0.1:%d" % game_port,
           "ip = %r" % address)

    last = read_text(os.path.join(data, "last-launch.txt"))
    if expect("%s: last-launch.txt exists" % label, last is not None):
        lines = last.split("\n")
        java = lines[0]
        expect("%s: last-launch.txt starts with the Java of the data folder" % label,
               java.startswith(data + os.sep) and java.endswith("/bin/java") and os.access(java, os.X_OK),
               "first line %r" % java)
        leaked = [t for t in access if t in last]
        expect("%s: last-launch.txt holds no access token" % label, not leaked, repr(leaked))
        masked = "--accessToken" in lines and lines.index("--accessToken") + 1 < len(lines) and \
            lines[lines.index("--accessToken") + 1] not in ("", *access)
        expect("%s: last-launch.txt keeps the --accessToken argument, masked" % label, masked)

    expect("%s: the pack's file with a space and a Cyrillic name is in place" % label,
           os.path.isfile(os.path.join(data, "game", "mods", "Карта мира 1.0.jar")))

    state_text = read_text(os.path.join(data, "pack-state.json"))
    parsed = None
    try:
        parsed = json.loads(state_text or "")
    except ValueError:
        pass
    expect("%s: pack-state.json exists and reads as JSON" % label, parsed is not None, repr(state_text)[:200])
    return access


def fetched_hosts(world_log_path):
    """(service, host, path) of every request the world's log records, in order."""
    out = []
    for line in (read_text(world_log_path) or "").splitlines():
        if not line.startswith("[") or "] " not in line:
            continue
        service, rest = line[1:].split("] ", 1)
        parts = rest.split(" ")
        if len(parts) >= 3 and parts[1].startswith('"'):
            out.append((service, parts[0], parts[2]))
    return out


def drive(label, env, shots, extra):
    summary_path = os.path.join(shots, label + ".json")
    cmd = [sys.executable, DRIVE, "--shots", os.path.join(shots, label), "--summary", summary_path] + extra
    print("-- driving: %s" % " ".join(cmd[2:]), flush=True)
    r = subprocess.run(cmd, env=env, timeout=600)
    summary = {}
    try:
        with open(summary_path, encoding="utf-8") as f:
            summary = json.load(f)
    except (OSError, ValueError):
        pass
    expect("%s: the driver walked every stage" % label, r.returncode == 0 and summary.get("ok"),
           summary.get("error", "exit %d" % r.returncode))
    return summary


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--state", required=True, help="the world's state folder (kept: its Java runtime is made once)")
    ap.add_argument("--shots", default="", help="screenshots and the driver's summaries (default STATE/e2e)")
    args = ap.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "import", "java", "javac", "jlink"):
        if shutil.which(tool) is None:
            print("missing tool: %s" % tool, flush=True)
            return 1

    state = os.path.abspath(args.state)
    shots = os.path.abspath(args.shots or os.path.join(state, "e2e"))
    SHOTS[0] = shots
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    home = os.path.join(state, "e2e-home")
    shutil.rmtree(home, ignore_errors=True)
    # The world's issued tokens start empty, so every token found later is one of this run.
    shutil.rmtree(os.path.join(state, "world"), ignore_errors=True)

    procs = Processes()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        # A screen of its own with a window manager.
        r, w = os.pipe()
        xvfb = procs.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                            "-noreset"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            print("Xvfb did not start", flush=True)
            return 1
        base_env = dict(os.environ, DISPLAY=":" + number)
        base_env.pop("WAYLAND_DISPLAY", None)
        procs.start(["openbox", "--sm-disable"], env=base_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wm = wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=base_env, capture_output=True, text=True).stdout, 10)
        if not expect("openbox manages the screen", wm) or xvfb.poll() is not None:
            return 1

        # The world.
        env_sh = os.path.join(state, "env.sh")
        if os.path.exists(env_sh):
            os.remove(env_sh)  # the world writes it anew once all its servers listen
        world_log = open(os.path.join(shots, "world.log"), "w")
        world = procs.start([sys.executable, WORLD, "--state", state, "--launcher", args.launcher],
                            stdout=world_log, stderr=subprocess.STDOUT)
        ready = wait_for(lambda: os.path.exists(env_sh) or world.poll() is not None, 600, 0.2)
        if not expect("the demo world starts", ready and world.poll() is None and os.path.exists(env_sh),
                      "see " + world_log.name):
            return 1
        world_env = read_env_sh(env_sh)
        with open(world_env["FERROWYN_CONFIG"], encoding="utf-8") as f:
            game_port = json.load(f)["server"]["port"]

        # The launcher, with folders of its own: no data folder yet, so it starts with its first-start screen.
        env = dict(base_env, **world_env)
        for name, sub in [("LOCALAPPDATA", "local"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache")]:
            env[name] = os.path.join(home, sub)
            os.makedirs(env[name])
        # Every folder of the launcher's under the home folder, as on a player's computer: the
        # support text must write it as "~".
        env["HOME"] = home
        data = os.path.join(env["LOCALAPPDATA"], "MC.Ferrowyn")
        launcher_log = open(os.path.join(shots, "launcher.log"), "w")
        launcher = procs.start([args.launcher], env=env, stdout=launcher_log, stderr=subprocess.STDOUT,
                               cwd=home)

        # 1. demo: from the first start to a game closed by the player.
        s = drive("demo", env, shots, ["--first-start", "--user", "demo", "--password", "demo"])
        if not s.get("ok"):
            return 1
        expect("demo: the first-start screen came up", s.get("first_start_screen") is True)
        expect("demo: the download showed its progress bar", s.get("progress_bar_seen") is True)
        expect("demo: the game's window came up", s.get("game_window_seen") is True)
        expect("demo: the launcher was hidden while the game's window was up",
               s.get("launcher_hidden_while_game_up") is True)
        expect("demo: the launcher stayed hidden while the game ran", s.get("launcher_stayed_hidden") is True)
        expect("demo: the game ran until its window was closed", s.get("game_ended_by_itself") is False)
        expect("demo: the launcher came back", s.get("launcher_shown_again") is True)
        expect("demo: its log reports the game closed", s.get("report") == "Игра закрыта", repr(s.get("log")))
        expect("demo: its log reports no failed start", "Игра закрылась сразу" not in (s.get("log") or ""))
        check_files("demo", data, state, "Demo", game_port)
        issued = tokens_of(state, "Demo")
        demo_log = s.get("log") or ""
        expect("demo: a first install tells nothing of what is new", "Что нового в сборке" not in demo_log, repr(demo_log))
        requests = fetched_hosts(world_log.name)
        expect("demo: the launcher fetched the site's news", any(p == "/api/news" for _, _, p in requests))
        expect("demo: the launcher fetched the demo account's skin from the site",
               any(p == "/skins/demo.png" for _, _, p in requests))
        expect("demo: the news are kept in the data folder", os.path.isfile(os.path.join(data, "news.json")))

        # The world offers the pack's second version: the next game start brings it, and tells what is new.
        with urllib.request.urlopen(world_env["FERROWYN_DEMO_SITE"] + "/demo/offer-update", timeout=10) as r:
            expect("the world offers the pack's second version", r.status == 200)

        # 2. crash: signed out, signed in as crash, a game that dies after two seconds.
        s = drive("crash", env, shots, ["--sign-out-first", "--user", "crash", "--password", "crash",
                                            "--report", "Игра завершилась с ошибкой (код выхода 1)",
                                            "--report", "Игра закрылась сразу"])
        if not s.get("ok"):
            return 1
        expect("crash: the game's window came up", s.get("game_window_seen") is True)
        expect("crash: the game ended by itself", s.get("game_ended_by_itself") is True)
        expect("crash: the launcher is back", s.get("launcher_shown_again") is True)
        log = s.get("log") or ""
        expect("crash: its log reports the error exit", s.get("report") == "Игра завершилась с ошибкой (код выхода 1)",
               repr(log))
        expect("crash: a game whose window came up is no failed start", "Игра закрылась сразу" not in log, repr(log))
        expect("crash: the update of the pack told what is new",
               "Что нового в сборке 1.1-demo: Карта мира обновлена до 1.1. Добавлен мод ferrowyn-demo-compass." in log,
               repr(log))
        expect("crash: the updated mod is in place",
               os.path.isfile(os.path.join(data, "game", "mods", "ferrowyn-demo-compass-0.1.jar")))
        check_files("crash", data, state, "Crash", game_port)
        crash_tokens = tokens_of(state, "Crash")
        secrets = set(issued[0]) | set(issued[1]) | set(crash_tokens[0]) | set(crash_tokens[1])
        access_demo_now, _ = tokens_of(state, "Demo")
        expect("signing out ended the demo session at the server", not access_demo_now, repr(access_demo_now))

        # 3. «Проверить файлы»: a mod changed with its size and time kept, which the pack state
        # trusts, is found and mended; what the player made stays.
        mod = os.path.join(data, "game", "mods", "ferrowyn-demo-core-1.0.jar")
        with open(mod, "rb") as f:
            original = f.read()
        stat = os.stat(mod)
        with open(mod, "wb") as f:
            f.write(bytes(b ^ 0x5A for b in original))
        os.utime(mod, ns=(stat.st_atime_ns, stat.st_mtime_ns))
        world_save = os.path.join(data, "game", "saves", "Мой мир", "level.dat")
        os.makedirs(os.path.dirname(world_save), exist_ok=True)
        with open(world_save, "wb") as f:
            f.write(b"the player's world")
        s = drive("check", env, shots, ["--check-files"])
        line = s.get("checked") or ""
        expect("check: the log ends with what was checked and mended",
               line.startswith("Проверено ") and line.endswith(", исправлено 1"), repr(line))
        with open(mod, "rb") as f:
            expect("check: the changed mod is mended", f.read() == original)
        expect("check: the player's world stays", read_text(world_save) == "the player's world")

        # 4. broken: a game that plays a while, then fails with a crash report and the JVM's error file.
        s = drive("broken", env, shots, ["--sign-out-first", "--user", "broken", "--password", "broken", "--keep", "60",
                                         "--report", "Игра завершилась с ошибкой (код выхода 1)",
                                         "--report", "Игра закрылась сразу", "--support"])
        if not s.get("ok"):
            return 1
        log = s.get("log") or ""
        expect("broken: the game's window came up", s.get("game_window_seen") is True)
        expect("broken: the game ended by itself", s.get("game_ended_by_itself") is True)
        expect("broken: its log reports the error exit", s.get("report") == "Игра завершилась с ошибкой (код выхода 1)",
               repr(log))
        expect("broken: its log names the mod", "Причина: мод create не смог загрузиться." in log, repr(log))
        broken_tokens = tokens_of(state, "Broken")
        secrets |= set(broken_tokens[0]) | set(broken_tokens[1])
        game = os.path.join(data, "game")
        left = [os.path.join(game, n) for n in os.listdir(game) if n.startswith("hs_err_pid")]
        left += [os.path.join(game, "crash-reports", n) for n in os.listdir(os.path.join(game, "crash-reports"))]
        expect("broken: it left a crash report and a JVM error file", len(left) == 2, repr(left))
        for path in left:
            text = read_text(path) or ""
            expect("broken: %s keeps no token" % os.path.basename(path),
                   text and not [t for t in secrets if t in text], text[:2000])
        # The JVM's error file held the token on its command-line lines: rewritten, the player's only.
        for path in left:
            if os.path.basename(path).startswith("hs_err_pid"):
                expect("broken: %s is the player's only" % os.path.basename(path),
                       os.stat(path).st_mode & 0o777 == 0o600, oct(os.stat(path).st_mode))

        # 5. The launcher started again, as a player does before asking for help: the support text
        # still tells the last run, with its crash report, and holds no token and no home folder.
        launcher.terminate()
        launcher.wait(30)
        launcher = procs.start([args.launcher], env=env, stdout=launcher_log, stderr=subprocess.STDOUT, cwd=home)
        s = drive("restarted", env, shots, ["--support-only"])
        if not s.get("ok"):
            return 1
        support = s.get("support_text") or ""
        with open(os.path.join(shots, "support-after-restart.txt"), "w", encoding="utf-8") as f:
            f.write(support)
        for want in ("MC.Ferrowyn: журнал для поддержки", "Последний запуск: Игра завершилась с ошибкой (код выхода 1)",
                     "Причина: мод create не смог загрузиться.", "-- Mod loading issue for: create --",
                     "# Problematic frame:", "== Папка mods", "== game-output.log"):
            expect("restarted: the support text holds %r" % want, want in support, support)
        expect("restarted: the support text holds no token", not [t for t in secrets if t in support])
        expect("restarted: the support text holds no home folder", home not in support, support)

        # 6. nostart: a game that fails before its window opens: the quick-end report, its cause.
        s = drive("nostart", env, shots, ["--sign-out-first", "--user", "nostart", "--password", "nostart",
                                          "--no-window", "--report", "Игра закрылась сразу"])
        if not s.get("ok"):
            return 1
        log = s.get("log") or ""
        expect("nostart: no game window came up", s.get("game_window_seen") is False)
        expect("nostart: its log reports the failed start with the last lines",
               s.get("report") == "Игра закрылась сразу" and "  java.lang.IllegalArgumentException" in log, repr(log))
        expect("nostart: its log tells the cause", "Причина: файл собран для Java 22, а игра запущена на Java" in log,
               repr(log))
        nostart_tokens = tokens_of(state, "NoStart")
        secrets |= set(nostart_tokens[0]) | set(nostart_tokens[1])

        # 7. demo again, ended with «Завершить» after the launcher was started again for it.
        s = drive("stopped", env, shots, ["--sign-out-first", "--user", "demo", "--password", "demo",
                                          "--stop-after", "3", "--launcher-again", args.launcher,
                                          "--report", "Игра остановлена", "--report", "Игра закрылась сразу"])
        if not s.get("ok"):
            return 1
        log = s.get("log") or ""
        expect("stopped: its log reports the stop", s.get("report") == "Игра остановлена", repr(log))
        expect("stopped: no failed start, no cause", "Игра закрылась сразу" not in log[log.rfind("Завершаю игру"):]
               and "Причина" not in log[log.rfind("Завершаю игру"):], repr(log))
        demo_tokens = tokens_of(state, "Demo")
        secrets |= set(demo_tokens[0]) | set(demo_tokens[1])

        expect("the launcher still runs", launcher.poll() is None, "exit %r" % launcher.poll())

        # The log files: the data folder's holds the run from the folder's choice on, the per-user
        # one the first start before it; neither holds a token the world issued.
        logs = {
            "launcher.log": read_text(os.path.join(data, "launcher.log")),
            "launcher.1.log": read_text(os.path.join(data, "launcher.1.log")),  # the run before the restart
            "MC.Ferrowyn-launcher.log": read_text(os.path.join(env["LOCALAPPDATA"], "MC.Ferrowyn-launcher.log")),
        }
        for name, text in logs.items():
            expect("the log file %s exists" % name, text is not None)
        expect("the data folder's log has the launch command", "Команда запуска:" in (logs["launcher.1.log"] or ""))
        leaked = [t for t in secrets for text in logs.values() if text and t in text]
        expect("the world issued tokens to look for (both access tokens and a client token)",
               bool(issued[0]) and bool(crash_tokens[0]) and bool(issued[1] or crash_tokens[1]), repr(sorted(secrets)))
        expect("no log file holds a token", not leaked, repr(leaked))

        # Where the launcher fetched from: the world's services only, all on 127.0.0.1; the skin
        # that names another host ("localhost") was never asked for.
        requests = fetched_hosts(world_log.name)
        hosts = sorted({(service, host) for service, host, _ in requests})
        with open(os.path.join(shots, "hosts.txt"), "w") as f:
            f.write("".join("%-14s %s\n" % h for h in hosts))
        print("-- hosts the launcher fetched from:\n" + "".join("   %-14s %s\n" % h for h in hosts), end="", flush=True)
        expect("every request went to 127.0.0.1", all(h.startswith("127.0.0.1:") for _, h in hosts), repr(hosts))
        expect("the skin on another host was never fetched", not any(p == "/skins/hostile.png" for _, _, p in requests))
    finally:
        procs.stop_all()
        report()


def report():
    print("%d failed" % len(failures) if failures else "all passed", flush=True)
    if failures:
        print("screenshots, summaries and logs: %s" % SHOTS[0], flush=True)


if __name__ == "__main__":
    status = main()
    sys.exit(1 if status or failures else 0)
