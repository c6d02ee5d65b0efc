#!/usr/bin/env python3
"""ferrowyn-admin against real folders, Python's plain http.server, the demo world and the launcher.

    python3 tests/admin/admin_test.py --admin PATH --part pack
    python3 tests/admin/admin_test.py --admin PATH --part check --launcher PATH --state DIR
    python3 tests/admin/admin_test.py --admin PATH --part install --launcher PATH --state DIR

pack: a folder with odd names (spaces, Cyrillic, URL delimiters) packed, its manifest read back,
and the names the launcher refuses refused, each named. check: the demo world answers "ok" (0),
with a signed release too, and a copy of it wrong in one way each fails (1) naming that fault and
nothing else. install: the demo world's pack with odd names added, packed, served by
`python3 -m http.server`, checked, and installed by the real launcher on a virtual screen.

Each check prints one "ok"/"FAIL" line; the exit status is 0 when all hold.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "demo"))
import e2e  # noqa: E402  (the walk's helpers: processes, the world's env.sh, the driver)

WORLD = os.path.join(REPO, "tools", "demo", "world.py")
RELEASE = os.path.join(REPO, "tools", "release")
expect = e2e.expect

# Names as players and mod authors give them; each is a file the launcher must be able to fetch
# from any static server.
ODD = {
    "mods/Карта мира 2.0 (beta).jar": b"map\n",
    "mods/a#b%20c&d=e+f;g,h@i!j$k'l.jar": b"delimiters\n",
    "mods/sub folder/[brackets]~tilde.jar": b"nested\n",
    "config/Ёлка/настройки.toml": b"tree = true\n",
    "options.txt": b"lang:ru_ru\n",
    "README": b"no extension\n",
}


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def admin(args, *argv, env=None):
    r = subprocess.run([args.admin, *argv], capture_output=True, text=True, env=env, timeout=600)
    return r.returncode, r.stdout, r.stderr


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root):
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            path = os.path.join(dirpath, n)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return out


# ---------------------------------------------------------------------------------------------

def part_pack(args, tmp):
    src, out = os.path.join(tmp, "src"), os.path.join(tmp, "out")
    write_tree(src, ODD)
    os.symlink("/etc/passwd", os.path.join(src, "mods", "link.jar"))
    rc, stdout, stderr = admin(args, "pack", src, out, "--managed", "mods,config", "--once", "options.txt",
                               "--once", "config/Ёлка", "--changelog", "Новая карта")
    expect("pack: a folder with odd names packs", rc == 0, stderr)
    expect("pack: the link is skipped and named", "mods/link.jar" in stderr, stderr)
    with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
        m = json.load(f)
    expect("pack: the version defaults to the time as YYYYMMDD-HHMM", re.fullmatch(r"\d{8}-\d{4}", m["version"]),
           m["version"])
    expect("pack: changelog and managed folders are written", m.get("changelog") == "Новая карта"
           and m["managedDirs"] == ["mods", "config"], repr(m))
    want = [{"path": p, "sha1": sha1(d), "size": len(d), "once": p in ("options.txt", "config/Ёлка/настройки.toml")}
            for p, d in sorted(ODD.items(), key=lambda kv: kv[0].encode())]
    expect("pack: every file is listed with its SHA-1, size and once flag, in byte order", m["files"] == want,
           json.dumps(m["files"], ensure_ascii=False, indent=1))
    expect("pack: files/ holds each file under its manifest name", read_tree(os.path.join(out, "files")) == ODD)

    rc, _, _ = admin(args, "pack", src, out, "--version", "7")
    with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
        m = json.load(f)
    expect("pack: a second pack replaces the manifest", rc == 0 and m["version"] == "7" and "changelog" not in m,
           repr(m)[:200])

    # Names the launcher would refuse: each refused, named, before anything is written.
    refused = [
        ("a Windows device name", {"mods/CON.jar": b"x"}, "mods/CON.jar"),
        ("a trailing dot", {"mods/x.": b"x"}, "mods/x."),
        ("a colon", {"mods/a:b.jar": b"x"}, "mods/a:b.jar"),
        ("a question mark", {"mods/what?.jar": b"x"}, "mods/what?.jar"),
        ("a backslash", {"mods/a\\b.jar": b"x"}, "mods/a\\b.jar"),
        ("two names one file on Windows", {"mods/Jei.jar": b"x", "mods/jei.jar": b"y"}, "mods/jei.jar"),
        ("two Cyrillic names one file on Windows", {"mods/Ёлка.jar": b"x", "mods/ёлка.jar": b"y"}, "ёлка.jar"),
    ]
    for what, files, named in refused:
        s, o = os.path.join(tmp, "bad-src"), os.path.join(tmp, "bad-out")
        shutil.rmtree(s, ignore_errors=True)
        shutil.rmtree(o, ignore_errors=True)
        write_tree(s, files)
        rc, _, stderr = admin(args, "pack", s, o)
        expect("pack refuses %s, naming it" % what, rc == 1 and named in stderr and not os.path.exists(o), stderr)
    for what, option, named in [("a --once name that is not in the folder", ["--once", "mods/none.jar"], "mods/none.jar"),
                                ("a --once name outside the game folder", ["--once", "../x"], "../x"),
                                ("a --managed name outside the game folder", ["--managed", "mods,/etc"], "/etc")]:
        shutil.rmtree(out, ignore_errors=True)
        rc, _, stderr = admin(args, "pack", src, out, *option)
        expect("pack refuses %s, naming it" % what, rc == 1 and named in stderr and not os.path.exists(out), stderr)
    rc, _, stderr = admin(args, "pack", src, os.path.join(src, "out"))
    expect("pack refuses an output folder inside the source", rc == 1, stderr)


# ---------------------------------------------------------------------------------------------

class World:
    """The demo world started with extra options, stopped on leaving."""

    def __init__(self, args, procs, *extra):
        self.env_sh = os.path.join(args.state, "env.sh")
        if os.path.exists(self.env_sh):
            os.remove(self.env_sh)
        self.log = open(os.path.join(args.state, "admin-world.log"), "a")
        self.p = procs.start([sys.executable, WORLD, "--state", args.state, "--launcher", args.launcher, *extra],
                             stdout=self.log, stderr=subprocess.STDOUT)
        self.procs = procs
        ready = e2e.wait_for(lambda: os.path.exists(self.env_sh) or self.p.poll() is not None, 600, 0.2)
        if not ready or self.p.poll() is not None:
            raise RuntimeError("the demo world did not start; see " + self.log.name)
        self.env = e2e.read_env_sh(self.env_sh)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.procs.stop(self.p)
        self.log.close()


def run_check(args, world, *extra):
    rc, stdout, stderr = admin(args, "check", "--config", world.env["FERROWYN_CONFIG"], *extra)
    print("   $ ferrowyn-admin check%s\n%s" % ("".join(" " + e for e in extra),
                                               "".join("   | " + l + "\n" for l in stdout.splitlines())), flush=True)
    faults = [l for l in stdout.splitlines() if not l.startswith("итог") and not re.search(r": ok(,|$)", l)]
    return rc, stdout, faults


def tls_soon_expiring(args, tmp, procs):
    """A site whose certificate, trusted, ends in three days: its TLS line says to renew it."""
    cert, key = os.path.join(tmp, "soon.pem"), os.path.join(tmp, "soon.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "3", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    server = ("import http.server, ssl, sys\n"
              "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
              "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[1], sys.argv[2])\n"
              "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
              "print(s.server_address[1], flush=True); s.serve_forever()\n")
    p = procs.start([sys.executable, "-c", server, cert, key], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                    text=True, cwd=tmp)
    port = p.stdout.readline().strip()
    config = os.path.join(tmp, "soon.json")
    with open(config, "w") as f:
        json.dump({"name": "Soon", "site": {"url": "https://127.0.0.1:%s" % port, "packUrl": "https://127.0.0.1:%s/pack" % port},
                   "server": {"address": "127.0.0.1", "port": 1}}, f)
    r = subprocess.run([args.admin, "check", "--config", config], capture_output=True, text=True, timeout=120,
                       env=dict(os.environ, SSL_CERT_FILE=cert))
    print("   $ ferrowyn-admin check  (a site on https whose certificate ends in three days)\n%s" %
          "".join("   | " + l + "\n" for l in r.stdout.splitlines()), flush=True)
    line = [l for l in r.stdout.splitlines() if l.startswith("TLS ")]
    expect("check: a certificate that ends in three days is named, to renew it",
           r.returncode == 1 and len(line) == 1 and "осталось 2 дня): продлите его" in line[0], r.stdout)
    procs.stop(p)


def part_check(args, tmp):
    procs = e2e.Processes()
    try:
        tls_soon_expiring(args, tmp, procs)
        with World(args, procs) as w:
            rc, stdout, faults = run_check(args, w)
            expect("check: the demo world is all ok", rc == 0 and not faults and "итог: всё в порядке" in stdout, stdout)
            for what in ("сервер авторизации", "сайт", "страница аккаунта", "выпуск лаунчера", "файл лаунчера", "манифест сборки", "файлы сборки",
                         "игровой сервер", "TLS"):
                expect("check: the demo world's answer has a line for %s" % what,
                       any(l.startswith(what) for l in stdout.splitlines()))

        # A project that signs its releases: a good release, then one whose digest was changed.
        keydir = os.path.join(tmp, "key")
        key = subprocess.run([RELEASE, "key", keydir], capture_output=True, text=True, check=True).stdout.strip()
        info = os.path.join(tmp, "launcher.json")
        with open(info, "w") as f:
            subprocess.run([RELEASE, "sign", os.path.join(keydir, "update-key.pem"), args.launcher, "1"], stdout=f,
                           check=True)
        with World(args, procs, "--update-key", key, "--launcher-info", info) as w:
            rc, stdout, faults = run_check(args, w)
            expect("check: a signed release with serial 1 is ok", rc == 0 and not faults
                   and "подпись верна, серийный номер 1" in stdout, stdout)

        cases = [
            # fault, extra world options, the one failing line's start, a word it must hold
            ("pack-file", [], "файл сборки «config/ferrowyn-demo-client.toml»", "SHA-1"),
            ("manifest", [], "манифест сборки", "JSON"),
            ("accounts", [], "сервер авторизации", "502"),
            ("signature", ["--update-key", key, "--launcher-info", info], "выпуск лаунчера", "подпис"),
        ]
        for fault, extra, line, word in cases:
            with World(args, procs, "--fault", fault, *extra) as w:
                rc, stdout, faults = run_check(args, w)
                named = [l for l in faults if l.startswith(line)]
                others = [l for l in faults if not l.startswith(line) and not l.startswith("файлы сборки:")]
                expect("check: %s fails (1), naming it: %s" % (fault, named[0] if named else "-"),
                       rc == 1 and named and word in named[0] and not others, stdout)
    finally:
        procs.stop_all()


# ---------------------------------------------------------------------------------------------

def part_install(args, tmp):
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "import"):
        if shutil.which(tool) is None:
            expect("tool %s is installed" % tool, False)
            return
    procs = e2e.Processes()
    state = args.state
    shots = os.path.join(state, "admin-install")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    home = os.path.join(state, "admin-home")
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(os.path.join(state, "world"), ignore_errors=True)
    try:
        # Python's plain static server over the pack tool's output.
        out = os.path.join(tmp, "out")
        os.makedirs(out)
        http = procs.start([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", out, "0"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = http.stdout.readline()
        port = re.search(r"port (\d+)", first)
        if not expect("http.server listens", port, first):
            return
        pack_url = "http://127.0.0.1:%s" % port.group(1)

        with World(args, procs, "--pack-url", pack_url) as w:
            # The administrator's folder: the world's own pack, and more names as they come.
            site = w.env["FERROWYN_DEMO_SITE"]
            with urllib.request.urlopen(site + "/pack/manifest.json") as r:
                manifest = json.load(r)
            src = os.path.join(tmp, "src")
            files = {}
            for f in manifest["files"]:
                with urllib.request.urlopen(site + "/pack/files/" + urllib.parse.quote(f["path"])) as r:
                    files[f["path"]] = r.read()
            files.update(ODD)
            write_tree(src, files)
            once = [f["path"] for f in manifest["files"] if f.get("once")]
            rc, _, stderr = admin(args, "pack", src, out, "--managed", ",".join(manifest["managedDirs"]),
                                  *[a for p in once for a in ("--once", p)])
            if not expect("install: the folder packs", rc == 0, stderr):
                return
            rc, stdout, faults = run_check(args, w)
            expect("install: check finds the pack on http.server all ok", rc == 0 and not faults, stdout)

            # The real launcher installs it.
            r, wfd = os.pipe()
            procs.start(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                        pass_fds=(wfd,), stderr=subprocess.DEVNULL)
            os.close(wfd)
            with os.fdopen(r) as f:
                number = f.readline().strip()
            env = dict(os.environ, DISPLAY=":" + number, **w.env)
            env.pop("WAYLAND_DISPLAY", None)
            procs.start(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            e2e.wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, capture_output=True, text=True).stdout, 10)
            for name, sub in [("LOCALAPPDATA", "local"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                              ("XDG_CACHE_HOME", "cache"), ("HOME", "home")]:
                env[name] = os.path.join(home, sub)
                os.makedirs(env[name])
            data = os.path.join(env["LOCALAPPDATA"], "MC.Ferrowyn")
            with open(os.path.join(shots, "launcher.log"), "w") as launcher_log:
                procs.start([args.launcher], env=env, stdout=launcher_log, stderr=subprocess.STDOUT, cwd=home)
                e2e.SHOTS[0] = shots
                s = e2e.drive("install", env, shots, ["--first-start", "--user", "demo", "--password", "demo",
                                                      "--keep", "3"])
            expect("install: the game started with the pack", s.get("ok") and s.get("game_window_seen") is True)
            game = read_tree(os.path.join(data, "game"))
            missing = [p for p, d in files.items() if game.get(p) != d]
            expect("install: every packed file is in the game folder with its content", not missing, repr(missing))
            log = s.get("log") or ""
            expect("install: the launcher's log names no failure", "Не удалось" not in log, log[-2000:])
    finally:
        procs.stop_all()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--admin", required=True)
    ap.add_argument("--part", required=True, choices=["pack", "check", "install"])
    ap.add_argument("--launcher", default="")
    ap.add_argument("--state", default="", help="the demo world's state folder (kept: its Java runtime is made once)")
    args = ap.parse_args()
    args.admin = os.path.abspath(args.admin)
    if args.launcher:
        args.launcher = os.path.abspath(args.launcher)
    if args.state:
        args.state = os.path.abspath(args.state)
        os.makedirs(args.state, exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    with tempfile.TemporaryDirectory(prefix="ferrowyn-admin-") as tmp:
        {"pack": part_pack, "check": part_check, "install": part_install}[args.part](args, tmp)
    print("%d failed" % len(e2e.failures) if e2e.failures else "all passed", flush=True)
    return 1 if e2e.failures else 0


if __name__ == "__main__":
    sys.exit(main())
