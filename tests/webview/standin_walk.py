#!/usr/bin/env python3
"""The real Windows launcher under Wine, with the stand-in browser runtime playing the page.

    python3 tests/webview/standin_walk.py --launcher EXE --runtime DLL --standin EXE --case CASE [--keep FILE]

Lays the stand-in runtime (standin_runtime.cpp) out as a runtime folder named by
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, serves a small world on 127.0.0.1 (the demo world's services
with a Windows Java runtime made of the stand-in program, tests/support/standin.cpp), starts the
real ferrowyn-launcher.exe under Wine with data folders whose names hold Cyrillic letters and
spaces, lets the stand-in play the page's side from a script, and checks the stand-in's record of
every call and event. --keep copies the record to FILE.

Cases:
  walk             start-up to the page's readiness, the first start's choice of folder, the
                   pre-download, a sign-in, the server's status, a refused argument, a link and a
                   new window refused, a play with the stand-in game, and the page's close
  browser-failed   the browser process fails: the control is created again and given the page
  render-failed    the page's render process fails: the page is given again
  render-unresponsive  the page stops answering: the page is given again
  busy-data-folder the control's user data folder is still held twice: tried again, then up
  busy-for-good    the folder stays held: the fatal message after about 10 s names the code
  reinstall-held   a reinstall while 50 files are held for 10 s: the window answers throughout
  self-update      start, self-update, start of the new version (which finds the control's data
                   folder held twice and tries again)
  browser-keeps-failing  the browser process fails three times in a row: a message box, then the
                   launcher closes
  browser-failed-in-game  the browser process fails while the game runs: the game goes on
  old-runtime      a runtime older than the interfaces the launcher uses is refused
  suspend-in-game  hidden for a game with a window, the page is frozen and asked to keep little;
                   thawed and at the normal level once the game ends, and it answers
  minimized-close  closed while minimised, the window's restored place is kept and the next start
                   opens there
  zoom-192         at 192 DPI the page is zoomed out to fit the screen; a control created again
                   after the browser process failed gets the zoom and the bounds again

Exit status 0 when every check holds; each check prints one "ok"/"FAIL" line.
"""

import argparse
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tools", "demo"))
import world  # noqa: E402  (the demo world's services)

failures = []


def expect(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond or not detail else "\n     " + str(detail)), flush=True)
    if not cond:
        failures.append(what)
    return cond


def windows_path(path):
    """The path as a Windows program under Wine sees it: Wine's Z: drive is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---------------------------------------------------------------------------------------------
# The world: the demo world's services, with a Java runtime for Windows


RUNTIME_FOLDER = "jdk-21-standin-jre"
RUNTIME_ZIP = "OpenJDK21U-jre_x64_windows_standin.zip"
LOADER = {
    "id": "neoforge-" + world.NEOFORGE, "inheritsFrom": world.MINECRAFT, "type": "release",
    "mainClass": "ferrowyn.demo.loader.DemoLoader", "libraries": [],
    "arguments": {"game": ["--fml.neoForgeVersion", world.NEOFORGE, "--fml.mcVersion", world.MINECRAFT], "jvm": []},
}


class Artefacts:
    """What the services hand out. Nothing here runs Java: the runtime is the stand-in program."""

    def __init__(self, state, standin, game_plan=None):
        self.state = state
        self.client_jar = world.make_jar({"ferrowyn/demo/game/Game.class": b"not a class\n"})
        self.text_jar = world.make_jar({"ferrowyn/demo/lib/Text.class": b"not a class\n"})
        self.loader_jar = world.make_jar({"ferrowyn/demo/loader/Loader.class": b"not a class\n"})
        self.agent_jar = world.make_jar({"ferrowyn/demo/agent/Agent.class": b"not a class\n"},
                                        {"Premain-Class": "ferrowyn.demo.agent.DemoAgent"})
        self.installer_jar = world.make_jar({"install.properties": b"standin\n"},
                                            {"Main-Class": "ferrowyn.demo.installer.DemoInstaller"})
        self.loader_name = "neoforge-" + world.NEOFORGE
        self.loader_library = ""
        self.assets = {
            "minecraft/lang/ru_ru.json": json.dumps({"demo.greeting": "Привет"}, ensure_ascii=False).encode(),
            "ferrowyn/readme.txt": b"Asset objects of the stand-in world.\n",
        }
        self.asset_index = json.dumps(
            {"objects": {n: {"hash": world.sha1(b), "size": len(b)} for n, b in sorted(self.assets.items())}}).encode()
        self.pack_files = {
            "mods/Карта мира 1.0.jar": (world.make_jar({"map.txt": b"demo mod\n"}), False),
            "config/ferrowyn-demo-client.toml": (b"showHints = true\n", False),
        }
        self.pack_manifest = json.dumps({
            "version": "1.0-standin", "managedDirs": ["mods", "config"],
            "files": [{"path": p, "sha1": world.sha1(b), "size": len(b), "once": once}
                      for p, (b, once) in self.pack_files.items()],
        }).encode()
        # One version of the pack only, and the demo world's skin for its profiles.
        self.next_pack_files, self.next_pack_manifest = self.pack_files, self.pack_manifest
        self.skin = world.demo_skin()

        # The runtime: java.exe runs the loader's installer (it writes the loader's description),
        # javaw.exe is the game (a few lines of output, then a normal end).
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
            exe = open(standin, "rb").read()
            z.writestr(RUNTIME_FOLDER + "/bin/java.exe", exe)
            z.writestr(RUNTIME_FOLDER + "/bin/java.exe.plan", "describe " + json.dumps(LOADER) + "\nexit 0\n")
            z.writestr(RUNTIME_FOLDER + "/bin/javaw.exe", exe)
            z.writestr(RUNTIME_FOLDER + "/bin/javaw.exe.plan", game_plan or
                       "out [standin] the game starts\nsleep 30000\nout [standin] the game ends\nexit 0\n")
            z.writestr(RUNTIME_FOLDER + "/lib/jvm.cfg", "-server KNOWN\n")
        self.runtime_archive = os.path.join(state, RUNTIME_ZIP)
        with open(self.runtime_archive, "wb") as f:
            f.write(buf.getvalue())
        self.runtime_sha256 = world.sha256(buf.getvalue())


class World(world.World):
    def __init__(self, state, standin, game_plan=None):  # pylint: disable=super-init-not-called
        self.state = state
        self.launcher = ""
        self.launcher_info_file = ""  # the site's unsigned answer, as for a project without an update key
        self.update_key = ""
        self.art = Artefacts(state, standin, game_plan)
        self.site = world.Service("site", 0)
        self.meta = world.Service("mojang-meta", 0)
        self.assets = world.Service("mojang-assets", 0)
        self.adoptium = world.Service("adoptium", 0)
        self.maven = world.Service("maven", 0)
        self.authlib = world.Service("authlib", 0)
        self.game = world.GameServer(0)
        self.services = [self.site, self.meta, self.assets, self.adoptium, self.maven, self.authlib]
        self.fault = ""     # every service as it should be
        self.pack_url = ""  # the world's own pack
        self.fill()
        a = self.art
        link = "%s/downloads/%s" % (self.adoptium.url, RUNTIME_ZIP)
        self.adoptium.add("/downloads/" + RUNTIME_ZIP, ("file", a.runtime_archive), "application/zip")
        release = [{"binary": {"architecture": "x64", "os": "windows", "image_type": "jre", "jvm_impl": "hotspot",
                               "package": {"name": RUNTIME_ZIP, "link": link, "checksum": a.runtime_sha256,
                                           "size": os.path.getsize(a.runtime_archive)}},
                    "release_name": "jdk-21-standin"}]

        def runtime_api(h, m, body, q):
            wanted = {"architecture": "x64", "image_type": "jre", "os": "windows", "vendor": "eclipse"}
            ok = all(q.get(k, [""])[0] == v for k, v in wanted.items())
            return 200, "application/json", world.as_json(release if ok else [])
        self.adoptium.dynamic.insert(0, ("GET", re.compile("/v3/assets/latest/21/hotspot"), runtime_api))


# ---------------------------------------------------------------------------------------------
# The page's side, as the stand-in plays it


class Script:
    """The stand-in's script: the page's calls get the sequence numbers a page's stubs give them."""

    def __init__(self):
        self.lines = []
        self.calls = {}  # id -> method
        self.next = 1

    def call(self, method, *params, answer=True, ms=30000):
        n = self.next
        self.next += 1
        self.calls[n] = method
        self.lines.append({"post": json.dumps({"id": n, "method": method, "params": list(params)}, ensure_ascii=False)})
        if answer:
            self.wait_for("window._rpc[%d]." % n, ms)
        return n

    def wait_for(self, text, ms=30000):
        self.lines.append({"waitFor": text, "ms": ms})

    def step(self, **kw):
        self.lines.append(kw)

    def text(self):
        return "".join(json.dumps(line, ensure_ascii=False) + "\n" for line in self.lines)


def read_record(path):
    out = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        out.append({"unreadable": line})
    except FileNotFoundError:
        pass
    return out


def calls(rec, name):
    return [r for r in rec if r.get("call") == name]


def events(rec, name):
    return [r for r in rec if r.get("event") == name]


def scripts(rec):
    return [r["arg"] for r in rec if r.get("call") == "ExecuteScript"]


def answers(rec, n):
    """The scripts that settled the page's call n."""
    prefix = "window._rpc[%d]." % n
    return [s for s in scripts(rec) if s.startswith(prefix + "resolve(") or s.startswith(prefix + "reject(")]


class Run:
    """One start of the launcher under Wine with the stand-in runtime, against the world."""

    def __init__(self, args, work, world_env, script, version=None, wine_env=None):
        self.work = work
        runtime = os.path.join(work, "Рантайм WebView2")
        lib = os.path.join(runtime, "EBWebView", "x64")
        os.makedirs(lib, exist_ok=True)
        shutil.copy(args.runtime, os.path.join(lib, "EmbeddedBrowserWebView.dll"))
        self.record = os.path.join(work, "record.jsonl")
        script_path = os.path.join(work, "script.jsonl")
        with open(script_path, "w", encoding="utf-8") as f:
            f.write(script.text())
        # The launcher is a copy in the work folder, whose data folder is the portable one beside it
        # (Wine gives every program the prefix's own LOCALAPPDATA, whatever the environment says).
        exe_folder = os.path.join(work, "Лаунчер игрока")
        os.makedirs(exe_folder, exist_ok=True)
        self.exe = os.path.join(exe_folder, "ferrowyn-launcher.exe")
        shutil.copy(args.launcher, self.exe)
        self.data = os.path.join(exe_folder, "MC.Ferrowyn")
        env = dict(os.environ)
        env.update(world_env)
        env.update({
            "WINEDEBUG": "-all",
            "FERROWYN_CONFIG": windows_path(world_env["FERROWYN_CONFIG"]),
            "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER": windows_path(runtime),
            "FERROWYN_STANDIN_LOG": windows_path(self.record),
            "FERROWYN_STANDIN_SCRIPT": windows_path(script_path),
        })
        if version:
            env["FERROWYN_STANDIN_VERSION"] = version
        env.update(wine_env or {})
        # Started by the stand-in program on a desktop of its own on this test's X server: the
        # prefix's default desktop may have none. The stand-in ends with the launcher's exit code.
        # In a prefix of the test's own (wine_env), whose default desktop is on this test's X
        # server, the launcher starts there directly, as a game it starts does.
        starter = os.path.join(work, "starter.exe")
        shutil.copy(args.standin, starter)
        with open(starter + ".plan", "w", encoding="utf-8") as f:
            f.write("own-desktop " + windows_path(self.exe) + "\n")
        program = self.exe if wine_env and "WINEPREFIX" in wine_env else starter
        self.stderr_path = os.path.join(work, "launcher-stderr.txt")
        self.started = time.monotonic()
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(["wine", program], env=env, cwd=work, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err)

    def wait(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def log(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()


def run_launcher(args, w, work, script, timeout, version=None, dpi=None, extra_env=None):
    """Starts the launcher on the script, in a Wine prefix of its own at that screen scale when dpi
    is given, and waits for it: the run, its exit status (None after a time-out) and the stand-in's
    record, a copy of which goes to --keep. extra_env is added to the launcher's environment."""
    prefix = DpiPrefix(work, dpi) if dpi else None
    try:
        wine_env = dict(prefix.env) if prefix else {}
        wine_env.update(extra_env or {})
        run = Run(args, work, w.environment(), script, version=version, wine_env=wine_env)
        code = run.wait(timeout)
    finally:
        if prefix:
            prefix.close()
    rec = read_record(run.record)
    if args.keep and os.path.exists(run.record):
        shutil.copy(run.record, args.keep)
    return run, code, rec


def played_cleanly(rec):
    stray = [r for r in rec if "timeout" in r or "error" in r or "unreadable" in r]
    expect("the script played without a time-out or error", not stray, stray)


# The oldest runtime the launcher works with: the one that came with the newest interface it asks
# for (ICoreWebView2Controller4).
MINIMUM_RUNTIME = "100.0.1185.39"


def entry_checks(rec):
    """The runtime's entry point is called as Microsoft's loader calls it."""
    entry = calls(rec, "CreateWebViewEnvironmentWithOptionsInternal")
    expect("the runtime's entry point is called first", rec[:1] == entry[:1] and entry, rec[:1])
    arg = entry[0]["arg"] if entry else {}
    expect("it joins a browser process already running for the data folder, of an installed runtime",
           arg.get("checkRunningInstance") is True and arg.get("runtimeType") == 0, arg)
    options = arg.get("options") or {}
    expect("it is given environment options that ask for a runtime as new as the interfaces used",
           options.get("TargetCompatibleBrowserVersion") == MINIMUM_RUNTIME, arg.get("options"))
    expect("the options ask for nothing else", options.get("AdditionalBrowserArguments") in ("", None)
           and options.get("Language") in ("", None) and options.get("AllowSingleSignOnUsingOSPrimaryAccount") is False,
           options)


def common_start_checks(rec):
    """What every start must show: the control created, its settings, the page given and loaded."""
    names = [r.get("call") for r in rec if "call" in r]
    entry_checks(rec)
    expect("a controller is created for the window", "CreateCoreWebView2Controller" in names)
    # The browser's own keys (print, find, reload, zoom), its zoom by wheel and pinch, and its
    # status bar are off as well.
    for setting in ("put_AreDefaultContextMenusEnabled", "put_AreDevToolsEnabled",
                    "put_AreBrowserAcceleratorKeysEnabled", "put_IsZoomControlEnabled", "put_IsStatusBarEnabled",
                    "put_IsPinchZoomEnabled"):
        got = [r["arg"] for r in calls(rec, setting)]
        expect("%s is set false" % setting, got[:1] == [False], got)
    pages = calls(rec, "NavigateToString")
    scripts_completed_first(rec)
    expect("the page is given to the control", pages and pages[0]["arg"]["bytes"] > 10000, pages[:1])
    started = events(rec, "NavigationStarting")
    expect("the page's navigation is let through", started and started[0]["uri"] == "about:blank"
           and not started[0]["cancel"], started[:1])
    expect("the page's first state reaches it", any(s.startswith("window.initState(") for s in scripts(rec)))
    played_cleanly(rec)


def scripts_completed_first(rec):
    """Every document-creation script has completed before any page is given: a script is certain
    to run only in the documents of navigations that start after its completion."""
    pages = calls(rec, "NavigateToString")
    added = len(calls(rec, "AddScriptToExecuteOnDocumentCreated"))
    done = len([r for r in rec if r.get("completed") == "AddScriptToExecuteOnDocumentCreated"])
    expect("every document-creation script completes (%d given)" % added, added > 20 and done == added, (added, done))
    late = [p for p in pages if p["arg"].get("pendingScripts") != 0]
    expect("the page is given only once the scripts have completed", pages and not late, late)


def closed_at_exit(rec):
    """The controller is closed before the launcher ends, nothing is called on it after, and the
    launcher ends only once the browser's processes have ended (or it stopped waiting for them)."""
    names = [r.get("call") or r.get("event") for r in rec if "call" in r or "event" in r]
    last = len(names) - 1 - names[::-1].index("Close") if "Close" in names else -1
    expect("the controller is closed at exit", last >= 0, names[-5:])
    expect("nothing is called on the control after it is closed", last >= 0 and names[last - 1] ==
           "add_BrowserProcessExited" and names[last + 1:] == ["BrowserProcessExited", "remove_BrowserProcessExited"],
           names[last - 1:])


def game_output(work):
    """The game's output as the launcher kept it in the portable data folder."""
    try:
        with open(os.path.join(work, "Лаунчер игрока", "MC.Ferrowyn", "game-output.log"), encoding="utf-8",
                  errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def case_walk(args, w, work):
    s = Script()
    s.wait_for("window.initState(")
    ready = s.call("pageReady")
    where = s.call("setLocation", "portable")
    s.wait_for("Всё скачано, можно играть", 240000)
    s.wait_for("window.setBusy(false)", 30000)
    s.call("login", "demo", "demo", ms=60000)
    s.call("logout")
    login = s.call("login", "demo", "demo", ms=60000)
    status = s.call("serverStatus", ms=30000)
    # The game folder goes to the shell, whose "open" shows it in the file manager.
    folder = s.call("openGameFolder", ms=30000)
    memory = s.call("setMemory", "много")
    s.call("setMemory", 6144)
    s.step(navigate="https://example.org/elsewhere", user=True)
    s.step(newWindow="https://example.org/new-window")
    s.call("retryDownload")
    s.wait_for("Всё скачано, можно играть", 120000)
    s.wait_for("window.setBusy(false)", 30000)
    reinstall = s.call("reinstall")
    s.wait_for("Всё скачано, можно играть", 120000)
    s.wait_for("window.setBusy(false)", 30000)
    play = s.call("play")
    s.wait_for("Minecraft запущен", 240000)
    update = s.call("updateLauncher")
    # The game's first line is out (a program takes a moment to start under Wine).
    s.step(wait=3000)
    stop = s.call("stopGame")
    s.wait_for("window.setPlaying(false)", 60000)
    # A game ended with «Завершить» is told as stopped, however soon: no failure, no retry.
    s.wait_for('window.setLastRun("Игра остановлена")', 30000)
    s.call("minimizeWindow")
    close = s.call("closeWindow", answer=False)
    run, code, rec = run_launcher(args, w, work, s, 600)
    expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
    common_start_checks(rec)
    for n, method in s.calls.items():
        if n == close:
            continue
        got = answers(rec, n)
        expect("the page's call %d (%s) is answered exactly once" % (n, method), len(got) == 1, got)
    ok = lambda n: answers(rec, n)[:1] and answers(rec, n)[0].startswith("window._rpc[%d].resolve(" % n)
    expect("pageReady resolves", ok(ready))
    expect("setLocation resolves", ok(where), answers(rec, where))
    expect("login resolves", ok(login), answers(rec, login))
    expect("serverStatus resolves with the server's status",
           ok(status) and '"online":true' in answers(rec, status)[0], answers(rec, status))
    expect("openGameFolder resolves: the shell took the folder", ok(folder), answers(rec, folder))
    expect("setMemory with a text rejects", answers(rec, memory)[:1]
           and answers(rec, memory)[0].startswith("window._rpc[%d].reject(" % memory), answers(rec, memory))
    expect("play resolves", ok(play))
    expect("reinstall resolves and downloads everything again",
           ok(reinstall) and any("Всё скачанное удалено" in sc for sc in scripts(rec)), answers(rec, reinstall))
    expect("updateLauncher while the game runs rejects", answers(rec, update)[:1]
           and answers(rec, update)[0].startswith('window._rpc[%d].reject("сначала закройте игру")' % update),
           answers(rec, update))
    expect("stopGame resolves", ok(stop))
    expect("the game is ended by stopGame", any("Завершаю игру" in sc for sc in scripts(rec)))
    expect("logout signs out", 'window.setUser("")' in scripts(rec))
    user_nav = [e for e in events(rec, "NavigationStarting") if e["uri"].startswith("https://example.org")]
    expect("a link the player follows is cancelled", user_nav and all(e["cancel"] for e in user_nav), user_nav)
    new_window = events(rec, "NewWindowRequested")
    expect("a new window is handled without one", new_window and all(e["handled"] for e in new_window), new_window)
    # A stopped game's report quotes none of its lines: they are kept in the data folder.
    output = game_output(work)
    expect("the game's output is kept", "[standin] the game starts" in output, output[-2000:])
    expect("the stopped game is told as stopped", 'window.setLastRun("Игра остановлена")' in scripts(rec))
    expect("the game's end is reported", any(sc.startswith("window.setPlaying(false)") for sc in scripts(rec)))
    expect("nothing is called on a closed control", not [r for r in rec if r.get("dead")])
    closed_at_exit(rec)
    if failures:
        print(run.log()[-6000:])


def process_failure(args, w, work, kind):
    """The page is up, then one of the control's processes fails; the page is up again after."""
    s = Script()
    s.wait_for("window.initState(")
    s.call("pageReady")
    s.step(processFailed=kind)
    # A new document: its calls are numbered from 1 again.
    s.next = 1
    again = s.call("pageReady")
    close = s.call("closeWindow", answer=False)
    run, code, rec = run_launcher(args, w, work, s, 180)
    expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
    common_start_checks(rec)
    failed = [i for i, r in enumerate(rec) if r.get("event") == "ProcessFailed"]
    expect("the process failure is raised once", len(failed) == 1, failed)
    if not failed:
        print(run.log()[-4000:])
        return None
    before, after = rec[:failed[0]], rec[failed[0] + 1:]
    pages = calls(before, "NavigateToString")
    again_pages = calls(after, "NavigateToString")
    expect("the page is given to the control again, whole", again_pages and pages
           and again_pages[0]["arg"] == pages[0]["arg"], (pages[:1], again_pages[:1]))
    expect("the new document's navigation is let through",
           [e for e in events(after, "NavigationStarting") if e["uri"] == "about:blank" and not e["cancel"]])
    expect("the page's call after the failure is answered",
           len([sc for sc in scripts(after) if sc.startswith("window._rpc[%d].resolve(" % again)]) == 1, scripts(after))
    stray = [r for r in rec if "timeout" in r or "error" in r]
    expect("the stand-in was given a document again in time", not stray, stray)
    closed_at_exit(rec)
    if "initState" in "".join(scripts(after)):
        print("note: the page got its state again after the failure")
    if failures:
        print(run.log()[-4000:])
    return before, after


def case_browser_failed(args, w, work):
    parts = process_failure(args, w, work, "BROWSER_PROCESS_EXITED")
    if not parts:
        return
    before, after = parts
    expect("the environment is created again", len(calls(after, "CreateWebViewEnvironmentWithOptionsInternal")) == 1)
    expect("a controller is created again", len(calls(after, "CreateCoreWebView2Controller")) == 1)
    first = [r["arg"] for r in calls(before, "AddScriptToExecuteOnDocumentCreated")]
    second = [r["arg"] for r in calls(after, "AddScriptToExecuteOnDocumentCreated")]
    expect("the new control gets every document-creation script again, in order", first == second and first,
           (len(first), len(second)))
    # The control's own events (the environment's BrowserProcessExited is asked for at exit).
    subscribed = lambda part: sorted(r["call"] for r in part if str(r.get("call", "")).startswith("add_")
                                     and r["call"] != "add_BrowserProcessExited")
    expect("the new control's events are handled as the first one's were", subscribed(before) == subscribed(after),
           (subscribed(before), subscribed(after)))
    for setting in ("put_AreDefaultContextMenusEnabled", "put_AreDevToolsEnabled",
                    "put_AreBrowserAcceleratorKeysEnabled", "put_IsZoomControlEnabled", "put_IsStatusBarEnabled",
                    "put_AllowExternalDrop"):
        expect("the new control's %s is false" % setting, [r["arg"] for r in calls(after, setting)][:1] == [False])
    created = [i for i, r in enumerate(after) if r.get("call") == "CreateCoreWebView2Controller"]
    late_dead = [r for r in after[created[0]:] if r.get("dead")] if created else []
    expect("nothing is called on the dead control once the new one exists", not late_dead, late_dead)
    bounds = calls(after, "put_Bounds")
    expect("the new control fills the window", bounds and bounds[-1]["arg"]["right"] > 0, bounds[-1:])


def page_given_again(args, w, work, kind):
    """The page whose render process failed in this way is given again in the same control."""
    parts = process_failure(args, w, work, kind)
    if not parts:
        return
    before, after = parts
    expect("the control itself is kept", not calls(after, "CreateWebViewEnvironmentWithOptionsInternal")
           and not calls(after, "CreateCoreWebView2Controller"))


def case_render_failed(args, w, work):
    page_given_again(args, w, work, "RENDER_PROCESS_EXITED")


def case_render_unresponsive(args, w, work):
    """A page that stopped answering is given again, as one whose render process failed is."""
    page_given_again(args, w, work, "RENDER_PROCESS_UNRESPONSIVE")


def case_busy_data_folder(args, w, work):
    """The control's user data folder is still held by the browser processes of a launcher that is
    ending (the old version of a self-update): the environment is asked for again until it comes,
    then the page is given and answers; at exit the controller is closed."""
    s = Script()
    s.wait_for("window.initState(")
    ready = s.call("pageReady")
    s.call("closeWindow", answer=False)
    run, code, rec = run_launcher(args, w, work, s, 180, extra_env={"FERROWYN_STANDIN_BUSY": "2"})
    expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
    refused = [r for r in rec if "answered" in r]
    expect("the stand-in refused the environment twice, once at once and once on completion",
           [(r["hr"], r["how"]) for r in refused] == [("0x800700AA", "returned"), ("0x8007139F", "completed")], refused)
    entries = calls(rec, "CreateWebViewEnvironmentWithOptionsInternal")
    expect("the environment is asked for three times", len(entries) == 3, len(entries))
    expect("one controller is created, after the third", len(calls(rec, "CreateCoreWebView2Controller")) == 1)
    names = [r.get("call") for r in rec if "call" in r]
    expect("the runtime's entry point is called first", names[:1] == ["CreateWebViewEnvironmentWithOptionsInternal"])
    common = [r for r in rec if "answered" not in r and (
        r.get("call") != "CreateWebViewEnvironmentWithOptionsInternal" or r is entries[-1])]
    common_start_checks(common)
    expect("the page's call is answered", [sc for sc in scripts(rec) if sc.startswith("window._rpc[%d].resolve(" % ready)])
    closed_at_exit(rec)
    log = run.log()
    tries = re.findall(r"still in use \(try (\d)\)", log)
    expect("the log names each try", tries == ["1", "2"], log[-3000:])
    expect("the log names each refusal's code", "0x800700AA" in log and "0x8007139F" in log, log[-3000:])
    if failures:
        print(log[-4000:])


def case_reinstall_held(args, w, work):
    """A reinstall while a virus scanner holds 50 files in the data folder for 10 s: the window
    answers throughout; the removal gives up after about 5 s in all with one message that names a
    held file, and the busy state ends."""
    data = os.path.join(work, "Лаунчер игрока", "MC.Ferrowyn")
    s = Script()
    s.wait_for("window.initState(")
    s.call("pageReady")
    s.call("setLocation", "portable")
    s.wait_for("Всё скачано, можно играть", 240000)
    s.wait_for("window.setBusy(false)", 30000)
    s.step(hold=windows_path(os.path.join(data, "проверяется антивирусом")), create=50, ms=10000)
    reinstall = s.call("reinstall", answer=False)
    s.step(pingWindow=12000)
    s.wait_for("window._rpc[%d]." % reinstall, 120000)
    s.call("closeWindow", answer=False)
    run, code, rec = run_launcher(args, w, work, s, 600)
    expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
    held = [r for r in rec if "held" in r]
    expect("the stand-in holds 50 files", [h["held"] for h in held] == [50], held)
    stall = [r for r in rec if "stall" in r]
    print("longest wait for the window during the reinstall: %s ms (%s pings)"
          % (stall[0]["stall"] if stall else "?", stall[0]["pings"] if stall else "?"))
    expect("the window answers throughout the reinstall (no reply took a second)",
           stall and stall[0]["stall"] < 1000 and stall[0]["pings"] > 50, stall)
    got = answers(rec, reinstall)
    expect("the reinstall is refused once, with one message that names a held file",
           len(got) == 1 and got[0].startswith("window._rpc[%d].reject(" % reinstall) and "held " in got[0]
           and ("занят другой программой" in got[0] or "держит другая программа" in got[0]), got)
    log = run.log()
    expect("no download starts after the failed removal", not [sc for sc in scripts(rec)[-40:]
                                                            if "Всё скачанное удалено" in sc], log[-2000:])
    closed_at_exit(rec)
    if failures:
        print(log[-4000:])


def case_self_update(args, w, work):
    """A self-update: the first launcher closes its control and ends; the new version it starts
    finds the control's user data folder still held twice (as after a real hand-over), tries again,
    and comes up with the page."""
    # The new version: the same program with bytes after its end, so that its digest differs.
    newer = os.path.join(work, "новая версия", "ferrowyn-launcher.exe")
    os.makedirs(os.path.dirname(newer))
    shutil.copy(args.launcher, newer)
    with open(newer, "ab") as f:
        f.write(b"\0" * 64 + "новая версия".encode())
    w.launcher = newer
    s = Script()
    s.step(start=1)
    s.wait_for("window.initState(")
    s.call("pageReady")
    s.wait_for("window.setUpdate(true)", 60000)
    s.call("updateLauncher", answer=False)
    s.step(start=2)
    s.next = 1
    s.wait_for("window.initState(")
    again = s.call("pageReady")
    s.call("closeWindow", answer=False)
    # In a Wine prefix of its own, whose default desktop outlives the first launcher (a desktop of
    # the starter's own would go with it, and the new version could open no window there).
    prefix = DpiPrefix(work, 96)
    try:
        env = dict(prefix.env, FERROWYN_STANDIN_BUSY="2@2")
        run = Run(args, work, w.environment(), s, wine_env=env)
        code = run.wait(300)
        expect("the first launcher ends by itself with status 0 after the update", code == 0, "status %s" % code)

        # The new version runs on by itself: its end is awaited in the record.
        def second_closed(r):
            starts = [i for i, x in enumerate(r) if x.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"
                      and x["arg"].get("start") == 2]
            return starts and any(x.get("call") == "Close" for x in r[starts[0]:])
        rec = read_record(run.record)
        for _ in range(1200):
            if second_closed(rec):
                break
            time.sleep(0.1)
            rec = read_record(run.record)
        time.sleep(1)
        rec = read_record(run.record)
    finally:
        prefix.close()
    if args.keep:
        shutil.copy(run.record, args.keep)
    entries = [i for i, r in enumerate(rec) if r.get("call") == "CreateWebViewEnvironmentWithOptionsInternal"]
    first = [i for i in entries if rec[i]["arg"].get("start") == 1]
    second = [i for i in entries if rec[i]["arg"].get("start") == 2]
    expect("the first start asks for the environment once", len(first) == 1, len(first))
    expect("the new version asks for it three times: refused twice, then given", len(second) == 3, len(second))
    if not (first and second):
        print(run.log()[-4000:])
        return
    one, two = rec[:second[0]], rec[second[0]:]
    expect("the update is fetched and the window closes for the new version",
           any('window.setStatus("Перезапускаюсь' in sc for sc in scripts(one)), scripts(one)[-8:])
    closed_at_exit(one)
    refused = [r for r in two if "answered" in r]
    expect("the new version finds the folder held twice",
           [r["hr"] for r in refused] == ["0x800700AA", "0x8007139F"], refused)
    expect("the new version's controller is created once", len(calls(two, "CreateCoreWebView2Controller")) == 1)
    expect("the new version's page is given once its scripts have completed",
           [p["arg"]["pendingScripts"] for p in calls(two, "NavigateToString")] == [0], calls(two, "NavigateToString"))
    expect("the new version's page answers", [sc for sc in scripts(two)
                                              if sc.startswith("window._rpc[%d].resolve(" % again)], scripts(two)[-8:])
    expect("the new version says it was updated", any("Лаунчер обновлён" in sc for sc in scripts(two)))
    closed_at_exit(two)
    exe = os.path.join(work, "Лаунчер игрока", "ferrowyn-launcher.exe")
    with open(exe, "rb") as f, open(newer, "rb") as g:
        expect("the launcher's executable is the new version", f.read() == g.read())
    print("the stand-in's record of the hand-over:")
    for r in rec:
        if r.get("call") in ("CreateWebViewEnvironmentWithOptionsInternal", "CreateCoreWebView2Controller", "Close",
                             "NavigateToString") or "answered" in r:
            print("   ", json.dumps(r, ensure_ascii=False)[:200])


def case_busy_for_good(args, w, work):
    """A user data folder that stays held: the launcher gives up after about 10 seconds with the
    fatal message, which names the code."""
    s = Script()
    run, code, rec = run_launcher(args, w, work, s, 180, extra_env={"FERROWYN_STANDIN_BUSY": "1000"})
    expect("the launcher ends with status 1", code == 1, "status %s" % code)
    entries = calls(rec, "CreateWebViewEnvironmentWithOptionsInternal")
    expect("the environment is asked for again for about 10 seconds (15 to 25 tries)",
           15 <= len(entries) <= 25, len(entries))
    expect("no controller is created", not calls(rec, "CreateCoreWebView2Controller"))
    log = run.log()
    expect("the fatal message names the code", "Не удалось запустить окно." in log and
           re.search(r"\(CreateCoreWebView2EnvironmentWithOptions: .*0x80070(0AA|139F)\)", log), log[-2000:])


def case_browser_failed_in_game(args, w, work):
    """The browser fails while the game runs: the game goes on, and the page that comes back can
    still stop it."""
    s = Script()
    s.wait_for("window.initState(")
    s.call("pageReady")
    s.call("setLocation", "portable")
    s.wait_for("Всё скачано, можно играть", 240000)
    s.wait_for("window.setBusy(false)", 30000)
    s.call("login", "demo", "demo", ms=60000)
    s.call("play")
    s.wait_for("Minecraft запущен", 240000)
    s.step(wait=3000)
    s.step(processFailed="BROWSER_PROCESS_EXITED")
    s.next = 1
    s.call("pageReady")
    stop = s.call("stopGame")
    s.wait_for('window.setLastRun("Игра остановлена")', 60000)
    s.call("closeWindow", answer=False)
    run, code, rec = run_launcher(args, w, work, s, 300)
    expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
    failed = [i for i, r in enumerate(rec) if r.get("event") == "ProcessFailed"]
    after = rec[failed[0] + 1:] if failed else []
    expect("a controller is created again", len(calls(after, "CreateCoreWebView2Controller")) == 1)
    expect("the new page's stopGame is answered",
           [sc for sc in scripts(after) if sc.startswith("window._rpc[%d].resolve(" % stop)], scripts(after)[-20:])
    expect("the game ran on and is stopped from the new page",
           any("Завершаю игру" in sc for sc in scripts(after))
           and "[standin] the game starts" in game_output(work), scripts(after)[-20:])
    stray = [r for r in rec if "timeout" in r or "error" in r]
    expect("the script played without a time-out or error", not stray, stray)
    if failures:
        print(run.log()[-4000:])


def case_browser_keeps_failing(args, w, work):
    """A browser that fails again and again is not brought back for ever: the launcher closes, and
    its lock with it, so that the next start opens a window."""
    s = Script()
    s.wait_for("window.initState(")
    s.call("pageReady")
    for _ in range(3):
        s.step(processFailed="BROWSER_PROCESS_EXITED")
    s.step(answerBox=True)
    run, code, rec = run_launcher(args, w, work, s, 120)
    expect("the launcher ends by itself with status 0", code == 0, "status %s" % code)
    expect("the control is created again twice, not a third time",
           len(calls(rec, "CreateCoreWebView2Controller")) == 3, len(calls(rec, "CreateCoreWebView2Controller")))
    boxes = [r for r in rec if "box" in r]
    expect("the player is told in a message box before the launcher ends", [b["box"] for b in boxes] == [
        "Встроенный браузер перестал работать. Перезапустите лаунчер; если не поможет, переустановите "
        "Microsoft Edge WebView2"], boxes)
    log = run.log()
    expect("the log says why the launcher closed", "three times within a minute" in log, log[-2000:])


def case_old_runtime(args, w, work):
    s = Script()
    run, code, rec = run_launcher(args, w, work, s, 120, version="99.0.1150.38")
    entry_checks(rec)
    expect("the runtime's version is asked", calls(rec, "get_BrowserVersionString"))
    expect("no controller is created in a runtime that is too old", not calls(rec, "CreateCoreWebView2Controller"))
    expect("the launcher ends with status 1", code == 1, "status %s" % code)
    log = run.log()
    expect("the fatal message names Microsoft's download page",
           "Не удалось запустить окно." in log and "https://developer.microsoft.com/microsoft-edge/webview2/" in log, log)
    expect("the log says which runtime was refused and why", "99.0.1150.38" in log and MINIMUM_RUNTIME in log, log)


def case_suspend_in_game(args, w, work):
    """Hidden while the game's window is up, the page is asked to keep little and frozen; shown
    again after the game, it is thawed and back at the normal level, and it answers at once."""
    s = Script()
    s.wait_for("window.initState(")
    s.call("pageReady")
    # Past the start's two seconds, after which the launcher shows its window whatever the page
    # said (a game started earlier has the launcher shown over it again).
    s.step(wait=2500)
    s.call("setLocation", "portable")
    s.wait_for("Всё скачано, можно играть", 240000)
    s.wait_for("window.setBusy(false)", 30000)
    s.call("login", "demo", "demo", ms=60000)
    play = s.call("play")
    s.wait_for("window.setPlaying(false)", 120000)
    s.wait_for('window.appendLog("Игра закрыта")', 30000)
    status = s.call("serverStatus", ms=30000)
    s.call("closeWindow", answer=False)
    # The game's window must be on the launcher's desktop, where it looks for it: both on the
    # default desktop of a prefix of this test's own.
    run, code, rec = run_launcher(args, w, work, s, 400, dpi=96)
    expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
    played_cleanly(rec)
    names = lambda r: r.get("call") or r.get("completed") or r.get("event") or ""
    watched = ("put_IsVisible", "put_MemoryUsageTargetLevel", "TrySuspend", "Resume")

    def at(pred):
        return [i for i, r in enumerate(rec) if pred(r)]
    played = at(lambda r: r.get("call") == "ExecuteScript" and r["arg"].startswith("window._rpc[%d].resolve(" % play))
    ended = at(lambda r: r.get("call") == "ExecuteScript" and r["arg"].startswith("window.setPlaying(false)"))
    expect("the game ran and ended", played and ended and ended[-1] > played[0], (played, ended))
    if not (played and ended):
        print(run.log()[-4000:])
        return
    during = [(names(r), r.get("arg", r.get("isSuccessful"))) for r in rec[played[0]:ended[0]]
              if names(r) in watched]
    # (The window may be shown and focused once more as the game starts.)
    hide = during.index(("put_IsVisible", False)) if ("put_IsVisible", False) in during else len(during)
    expect("while the game runs the hidden page is asked to keep little, then frozen, and the freeze succeeds",
           during[hide:] == [("put_IsVisible", False), ("put_MemoryUsageTargetLevel", "LOW"), ("TrySuspend", None),
                      ("TrySuspend", True)], during)
    after = [(names(r), r.get("arg")) for r in rec[ended[0]:] if names(r) in watched[1:]]
    expect("after the game it is thawed, then back at the normal level", after[:2] ==
           [("Resume", None), ("put_MemoryUsageTargetLevel", "NORMAL")], after)
    resumed = at(lambda r: r.get("call") == "Resume")
    shown = at(lambda r: r.get("call") == "put_IsVisible" and r["arg"] is True)
    expect("the control is shown again after it is thawed", resumed and [i for i in shown if i > resumed[-1]],
           (resumed, shown[-3:]))
    got = answers(rec, status)
    expect("the page answers after the game", got[:1] and got[0].startswith("window._rpc[%d].resolve(" % status)
           and '"online":true' in got[0], got)
    expect("nothing is called on a closed control", not [r for r in rec if r.get("dead")])
    closed_at_exit(rec)
    if failures:
        print(run.log()[-6000:])


class DpiPrefix:
    """A Wine prefix of its own whose screen scale (LogPixels) is dpi."""

    def __init__(self, work, dpi):
        self.path = os.path.join(work, "wine-%d" % dpi)
        os.makedirs(self.path)
        self.env = {"WINEPREFIX": self.path, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, **self.env)
        subprocess.run(["wineserver", "-p"], env=env, check=False, **quiet)
        subprocess.run(["wine", "wineboot", "-i"], env=env, check=False, timeout=300, **quiet)
        subprocess.run(["wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
                        "/d", str(dpi), "/f"], env=env, check=True, timeout=120, **quiet)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, **self.env), check=False,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def case_zoom_192(args, w, work):
    """At 192 DPI the smallest window (1240×1120 device pixels) is taller than the 1024-pixel screen:
    the window is fitted to the work area and the page zoomed out, and a control created again after
    the browser process failed gets that zoom and the window's size as well."""
    s = Script()
    s.wait_for("window.initState(")
    s.call("pageReady")
    s.step(processFailed="BROWSER_PROCESS_EXITED")
    s.next = 1
    s.call("pageReady")
    s.call("closeWindow", answer=False)
    run, code, rec = run_launcher(args, w, work, s, 180, dpi=192)
    expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
    played_cleanly(rec)
    failed = [i for i, r in enumerate(rec) if r.get("event") == "ProcessFailed"]
    expect("the process failure is raised once", len(failed) == 1, failed)
    if not failed:
        print(run.log()[-4000:])
        return
    before, after = rec[:failed[0]], rec[failed[0] + 1:]
    zoom = [r["arg"] for r in calls(before, "put_ZoomFactor")]
    expect("the first control is zoomed out to fit the screen", zoom and 0.5 < float(zoom[-1]) < 1, zoom)
    again = [r["arg"] for r in calls(after, "put_ZoomFactor")]
    expect("the control created again gets the same zoom", zoom and again and float(again[-1]) == float(zoom[-1]),
           (zoom, again))
    bounds = [r["arg"] for r in calls(before, "put_Bounds") if not r.get("dead")]
    bounds_after = [r["arg"] for r in calls(after, "put_Bounds") if not r.get("dead")]
    expect("the control created again fills the window as the first did", bounds and bounds_after
           and bounds_after[-1] == bounds[-1] and bounds[-1]["bottom"] <= 1024, (bounds[-1:], bounds_after[-1:]))
    expect("nothing is called on the dead control once the new one exists",
           not [r for r in after[[r.get("call") for r in after].index("CreateCoreWebView2Controller"):] if r.get("dead")]
           if "CreateCoreWebView2Controller" in [r.get("call") for r in after] else False)
    if failures:
        print(run.log()[-4000:])


def case_minimized_close(args, w, work):
    """Closed while minimised, the launcher keeps the window's restored place and size, and the next
    start opens the window there."""
    placed = {"windowX": 311, "windowY": 177, "windowW": 640, "windowH": 580}
    wanted = {"left": 311, "top": 177, "right": 311 + 640, "bottom": 177 + 580}
    data = os.path.join(work, "Лаунчер игрока", "MC.Ferrowyn")
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as f:
        json.dump(placed, f)

    def start(minimize):
        s = Script()
        s.wait_for("window.initState(")
        s.call("pageReady")
        if minimize:
            s.call("minimizeWindow")
            s.step(wait=1500)
        s.call("closeWindow", answer=False)
        run, code, rec = run_launcher(args, w, work, s, 180)
        os.replace(run.record, run.record + (".first" if minimize else ".second"))
        expect("the launcher ends by itself with status 0 after closeWindow", code == 0, "status %s" % code)
        played_cleanly(rec)
        try:
            with open(os.path.join(data, "settings.json"), encoding="utf-8") as f:
                stored = json.load(f)
        except (OSError, ValueError) as e:
            stored = {"unreadable": str(e)}
        return run, rec, stored

    run, rec, stored = start(True)
    shown = [r for r in calls(rec, "put_Bounds") if "window" in r and not r["minimized"]]
    expect("the first start's window is where the settings put it", shown and shown[0]["window"] == wanted,
           shown[:1])
    minimized = [r for r in calls(rec, "put_Bounds") if r.get("minimized")]
    expect("minimised, the control keeps its size (not the task bar button's)", not minimized, minimized[:2])
    visible = [r["arg"] for r in calls(rec, "put_IsVisible")]
    expect("minimised (and closed so), the control was last told it is not seen", visible[-1:] == [False],
           visible[-3:])
    levels = [r["arg"] for r in calls(rec, "put_MemoryUsageTargetLevel")]
    expect("minimised, the control was asked to keep little", levels[-1:] == ["LOW"], levels[-3:])
    expect("closed while minimised, the restored place and size are kept",
           {k: stored.get(k) for k in placed} == placed, stored)
    run2, rec2, stored2 = start(False)
    shown2 = [r for r in calls(rec2, "put_Bounds") if "window" in r and not r["minimized"]]
    expect("the next start's window comes back there", shown2 and shown2[0]["window"] == wanted, shown2[:1])
    expect("and is stored there again", {k: stored2.get(k) for k in placed} == placed, stored2)
    if args.keep:
        with open(args.keep, "w", encoding="utf-8") as f:
            for part in (rec, rec2):
                f.write("".join(json.dumps(r, ensure_ascii=False) + "\n" for r in part))
    if failures:
        print(run.log()[-3000:])
        print(run2.log()[-3000:])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--runtime", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--case", required=True, choices=["walk", "browser-failed", "render-failed", "render-unresponsive",
                                                  "browser-keeps-failing", "browser-failed-in-game", "old-runtime",
                                                  "suspend-in-game", "zoom-192", "minimized-close",
                                                  "busy-data-folder", "busy-for-good", "reinstall-held",
                                                  "self-update"])
    ap.add_argument("--keep", default="")
    args = ap.parse_args()
    for name in ("launcher", "runtime", "standin", "keep"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))

    work = tempfile.mkdtemp(prefix="ferrowyn-standin-walk-")
    work = os.path.join(work, "Проба с пробелом")
    os.makedirs(work)
    state = os.path.join(work, "мир")
    os.makedirs(state)
    game_plan = None
    if args.case == "suspend-in-game":
        # A game with a window, as the launcher hides for one: up for 15 s, then a normal end.
        game_plan = ("out [standin] the game starts\nwindow Minecraft* 1.21.1\nsleep 15000\n"
                     "out [standin] the game ends\nexit 0\n")
    w = World(state, args.standin, game_plan)
    w.start()
    done = False
    try:
        {"walk": case_walk, "browser-failed": case_browser_failed, "render-failed": case_render_failed,
         "render-unresponsive": case_render_unresponsive, "busy-data-folder": case_busy_data_folder,
         "busy-for-good": case_busy_for_good, "reinstall-held": case_reinstall_held,
         "self-update": case_self_update,
         "browser-keeps-failing": case_browser_keeps_failing, "browser-failed-in-game": case_browser_failed_in_game,
         "old-runtime": case_old_runtime, "suspend-in-game": case_suspend_in_game,
         "zoom-192": case_zoom_192, "minimized-close": case_minimized_close}[args.case](args, w, work)
        done = True
    finally:
        w.stop()
        if done and not failures:
            shutil.rmtree(os.path.dirname(work), ignore_errors=True)
        else:
            print("left for inspection:", work)
    print("%d failed" % len(failures) if failures else "all held", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
