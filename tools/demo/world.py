#!/usr/bin/env python3
"""The local demo world: everything outside the launcher, on 127.0.0.1.

Builds the world's artefacts (the demo game, its library, the loader's installer, the
authentication agent, a Java runtime made with jlink from the installed JDK, the modpack, the
asset objects) into a state folder, writes a project configuration for FERROWYN_CONFIG, starts
one HTTP server per upstream service and a game server that answers the status ping, and prints
the environment that points the launcher at them.

    python3 tools/demo/world.py [--state build/demo] [--launcher PATH] [--base-port N]
    python3 tools/demo/world.py --check     # build, start, ask every service once, stop
    python3 tools/demo/world.py --fault manifest   # a world wrong in one way, for ferrowyn-admin check
    python3 tools/demo/world.py --pack-url URL     # the pack served by another server (any static one)

Only the Python standard library and the JDK's javac, jlink are used.
"""

import argparse
import base64
import hashlib
import io
import json
import os
import re
import secrets
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tarfile
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request
import uuid
import zipfile
import zlib
import struct
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

PROJECT_NAME = "MC.Ferrowyn"
MINECRAFT = "1.21.1"
NEOFORGE = "21.1.247"
ASSET_INDEX = "17"
PACK_VERSION = "1.0-demo"
RUNTIME_FOLDER = "jdk-17-demo-jre"
RUNTIME_ARCHIVE = "OpenJDK17U-jre_x64_linux_demo.tar.gz"
RUNTIME_MODULES = [
    "java.base", "java.desktop", "java.instrument", "java.logging", "java.management",
    "java.naming", "java.net.http", "java.xml", "jdk.unsupported",
]
ZIP_TIME = (2024, 1, 1, 0, 0, 0)  # fixed entry times: the jars' digests stay the same between builds

# Demo accounts: login name (any letter case) -> password and the profile name the server returns.
ACCOUNTS = {
    "demo": ("demo", "Demo"),
    "steve": ("steve", "Steve"),
    "crash": ("crash", "Crash"),  # the demo game crashes after two seconds for this one
    "broken": ("broken", "Broken"),  # plays a while, then fails with a crash report and exit code 1
    "nostart": ("nostart", "NoStart"),  # fails before its window opens
}
PLAYERS_ONLINE = ["Alex", "Steve", "Notch_Demo"]

# The second version of the pack that the world offers once asked to (GET /demo/offer-update, or
# the file world/offer-update in the state folder): one mod changed, one added, with what is new.
PACK_NEXT_VERSION = "1.1-demo"
PACK_NEXT_CHANGELOG = "Карта мира обновлена до 1.1.\nДобавлен мод ferrowyn-demo-compass."

# The face of the demo account's skin: a colour that nothing else on the launcher's page uses, so
# that a look at the window's pixels finds it.
FACE_COLOUR = (0x19, 0xE6, 0xFF)
HAT_COLOUR = (0x0B, 0x6F, 0x7A)


def png(width, height, pixel):
    """An RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def demo_skin():
    """A 64×64 skin: the face (8×8 at 8,8) in FACE_COLOUR with dark eyes, the hat layer (8×8 at
    40,8) see-through but for its top row in HAT_COLOUR, everything else a plain brown."""
    def pixel(x, y):
        if 8 <= x < 16 and 8 <= y < 16:
            if y == 12 and x in (9, 10, 13, 14):
                return (0x20, 0x20, 0x30, 255)
            return FACE_COLOUR + (255,)
        if 40 <= x < 48 and 8 <= y < 16:
            return HAT_COLOUR + (255,) if y == 8 else (0, 0, 0, 0)
        return (0x6b, 0x4a, 0x2f, 255)
    return png(64, 64, pixel)


def log(*parts):
    print("[world]", *parts, file=sys.stderr, flush=True)


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def offline_uuid(name):
    return uuid.UUID(bytes=hashlib.md5(("OfflinePlayer:" + name).encode()).digest(), version=3).hex


# ---------------------------------------------------------------------------------------------
# Artefacts


def make_jar(entries, manifest=None):
    """A jar (zip) with fixed entry times; `entries` maps names to bytes."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        lines = ["Manifest-Version: 1.0", "Created-By: Ferrowyn demo world"]
        lines += ["%s: %s" % kv for kv in (manifest or {}).items()]
        z.writestr(zipfile.ZipInfo("META-INF/MANIFEST.MF", ZIP_TIME), ("\r\n".join(lines) + "\r\n\r\n").encode())
        for name in sorted(entries):
            z.writestr(zipfile.ZipInfo(name, ZIP_TIME), entries[name])
    return buf.getvalue()


def classes_under(root, package_dir):
    out = {}
    base = os.path.join(root, package_dir)
    for dirpath, _, files in os.walk(base):
        for f in files:
            full = os.path.join(dirpath, f)
            with open(full, "rb") as fh:
                out[os.path.relpath(full, root).replace(os.sep, "/")] = fh.read()
    return out


def compile_java(state):
    """Compiles the demo's Java sources once per change of the sources; returns the classes folder."""
    src = os.path.join(HERE, "java")
    sources = sorted(os.path.join(d, f) for d, _, fs in os.walk(src) for f in fs if f.endswith(".java"))
    stamp = hashlib.sha256()
    for s in sources:
        with open(s, "rb") as fh:
            stamp.update(s.encode() + b"\0" + fh.read())
    classes = os.path.join(state, "classes")
    stamp_file = os.path.join(state, "classes.stamp")
    if os.path.isdir(classes) and os.path.exists(stamp_file) and open(stamp_file).read() == stamp.hexdigest():
        return classes
    shutil.rmtree(classes, ignore_errors=True)
    log("compiling the demo's Java programs")
    subprocess.run(["javac", "--release", "17", "-encoding", "UTF-8", "-d", classes] + sources, check=True)
    with open(stamp_file, "w") as fh:
        fh.write(stamp.hexdigest())
    return classes


def make_runtime(state):
    """A Java runtime archive made with jlink from the installed JDK, made once and kept."""
    cache = os.path.join(state, "cache")
    archive = os.path.join(cache, RUNTIME_ARCHIVE)
    if os.path.exists(archive):
        return archive
    os.makedirs(cache, exist_ok=True)
    log("making the Java runtime with jlink (once)")
    with tempfile.TemporaryDirectory(dir=cache) as tmp:
        image = os.path.join(tmp, RUNTIME_FOLDER)
        subprocess.run(["jlink", "--add-modules", ",".join(RUNTIME_MODULES), "--strip-debug", "--no-header-files",
                        "--no-man-pages", "--compress=2", "--output", image], check=True)
        part = archive + ".part"
        with tarfile.open(part, "w:gz", compresslevel=6) as tar:
            tar.add(image, arcname=RUNTIME_FOLDER)
        os.replace(part, archive)
    return archive


class Artefacts:
    """Everything the services hand out, built from the demo's sources."""

    def __init__(self, state):
        self.state = state
        classes = compile_java(state)
        self.runtime_archive = make_runtime(state)
        self.runtime_sha256 = sha256_file(self.runtime_archive)

        self.client_jar = make_jar(classes_under(classes, "ferrowyn/demo/game"))
        self.text_jar = make_jar(classes_under(classes, "ferrowyn/demo/lib"))
        self.loader_jar = make_jar(classes_under(classes, "ferrowyn/demo/loader"))
        self.agent_jar = make_jar(classes_under(classes, "ferrowyn/demo/agent"),
                                  {"Premain-Class": "ferrowyn.demo.agent.DemoAgent"})

        self.loader_name = "neoforge-" + NEOFORGE
        self.loader_library = "net/neoforged/demo/loader/%s/loader-%s.jar" % (NEOFORGE, NEOFORGE)
        loader_description = {
            "id": self.loader_name,
            "inheritsFrom": MINECRAFT,
            "type": "release",
            "mainClass": "ferrowyn.demo.loader.DemoLoader",
            "libraries": [{
                "name": "net.neoforged.demo:loader:" + NEOFORGE,
                "downloads": {"artifact": {"path": self.loader_library, "sha1": sha1(self.loader_jar),
                                           "size": len(self.loader_jar), "url": ""}},
            }],
            "arguments": {
                "game": ["--fml.neoForgeVersion", NEOFORGE, "--fml.mcVersion", MINECRAFT],
                "jvm": ["-Dferrowyn.demo.installedBy=demo-installer"],
            },
        }
        properties = "minecraft=%s\nversionName=%s\nlibraryPath=%s\n" % (MINECRAFT, self.loader_name, self.loader_library)
        entries = classes_under(classes, "ferrowyn/demo/installer")
        entries["install.properties"] = properties.encode()
        entries["loader.jar"] = self.loader_jar
        entries["version.json"] = json.dumps(loader_description, indent=2).encode()
        self.installer_jar = make_jar(entries, {"Main-Class": "ferrowyn.demo.installer.DemoInstaller"})

        self.assets = {
            "minecraft/lang/en_us.json": json.dumps({"demo.greeting": "Hello from the demo world"}).encode(),
            "minecraft/lang/ru_ru.json": json.dumps({"demo.greeting": "Привет из демо-мира"}, ensure_ascii=False).encode(),
            "minecraft/sounds/demo/ping.ogg": b"OggS demo sound, not a real one\n",
            "ferrowyn/readme.txt": b"Asset objects of the Ferrowyn demo world.\n",
        }
        self.asset_index = json.dumps(
            {"objects": {n: {"hash": sha1(b), "size": len(b)} for n, b in sorted(self.assets.items())}}).encode()

        self.pack_files = {
            "mods/ferrowyn-demo-core-1.0.jar": (make_jar({"ferrowyn_demo_core.txt": b"demo mod: core\n"}), False),
            "mods/ferrowyn-demo-maps-2.3.jar": (make_jar({"ferrowyn_demo_maps.txt": b"demo mod: maps\n"}), False),
            # A name as players give them: a space and Cyrillic letters.
            "mods/Карта мира 1.0.jar": (make_jar({"ferrowyn_demo_world_map.txt": b"demo mod: world map\n"}), False),
            "config/ferrowyn-demo-client.toml": (b"# kept in line with the pack on every start\nshowHints = true\n", False),
            "config/ferrowyn-demo-common.toml": (b"# installed once; your changes stay\nviewDistance = 8\n", True),
            "options.txt": (b"lang:ru_ru\nguiScale:2\n", True),
        }
        self.pack_manifest = json.dumps({
            "version": PACK_VERSION,
            "managedDirs": ["mods", "config"],
            "files": [{"path": p, "sha1": sha1(b), "size": len(b), "once": once}
                      for p, (b, once) in self.pack_files.items()],
            "changelog": "Первая сборка демо-мира.",
        }, indent=2).encode()
        self.next_pack_files = dict(self.pack_files)
        self.next_pack_files["mods/Карта мира 1.0.jar"] = (
            make_jar({"ferrowyn_demo_world_map.txt": b"demo mod: world map, version 1.1\n"}), False)
        self.next_pack_files["mods/ferrowyn-demo-compass-0.1.jar"] = (
            make_jar({"ferrowyn_demo_compass.txt": b"demo mod: compass\n"}), False)
        self.next_pack_manifest = json.dumps({
            "version": PACK_NEXT_VERSION,
            "managedDirs": ["mods", "config"],
            "files": [{"path": p, "sha1": sha1(b), "size": len(b), "once": once}
                      for p, (b, once) in self.next_pack_files.items()],
            "changelog": PACK_NEXT_CHANGELOG,
        }, indent=2).encode()
        self.skin = demo_skin()

        out = os.path.join(state, "artifacts")
        os.makedirs(out, exist_ok=True)
        for name, data in [("client.jar", self.client_jar), ("demo-text.jar", self.text_jar),
                           ("loader.jar", self.loader_jar), ("agent.jar", self.agent_jar),
                           ("installer.jar", self.installer_jar)]:
            with open(os.path.join(out, name), "wb") as fh:
                fh.write(data)


# ---------------------------------------------------------------------------------------------
# HTTP services


class Service:
    """One upstream stand-in: a route table on its own loopback port."""

    def __init__(self, name, port):
        self.name = name
        self.static = {}   # path -> (content type, bytes or ("file", path))
        self.dynamic = []  # (method, regex, function(handler, match, body) -> (status, type, bytes))
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            server_version = "FerrowynDemo/1"

            def log_message(self, fmt, *args):
                # The host the request was made for: the record of where the launcher fetched from.
                host = self.headers.get("Host", "-") if getattr(self, "headers", None) else "-"
                print("[%s] %s %s" % (service.name, host, fmt % args), file=sys.stderr, flush=True)

            def do_GET(self):
                service.handle(self, "GET")

            def do_POST(self):
                service.handle(self, "POST")

        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port

    def add(self, path, data, ctype="application/octet-stream"):
        self.static[path] = (ctype, data)

    def route(self, method, pattern, fn):
        self.dynamic.append((method, re.compile(pattern), fn))

    def handle(self, h, method):
        length = int(h.headers.get("Content-Length") or 0)
        body = h.rfile.read(length) if length else b""
        parsed = urllib.parse.urlsplit(h.path)
        try:
            for m, rx, fn in self.dynamic:
                match = rx.fullmatch(parsed.path)
                if m == method and match:
                    status, ctype, data = fn(h, match, body, urllib.parse.parse_qs(parsed.query))
                    return self.send(h, status, ctype, data)
            # Like any web server, the file's name is the request's path percent-decoded.
            path = urllib.parse.unquote(parsed.path)
            if method == "GET" and path in self.static:
                ctype, data = self.static[path]
                return self.send(h, 200, ctype, data)
            return self.send(h, 404, "text/plain", b"not found\n")
        except (BrokenPipeError, ConnectionResetError):
            pass

    @staticmethod
    def send(h, status, ctype, data):
        h.send_response(status)
        if isinstance(data, tuple):  # ("file", path): streamed from disk
            size = os.path.getsize(data[1])
            h.send_header("Content-Type", ctype)
            h.send_header("Content-Length", str(size))
            h.end_headers()
            with open(data[1], "rb") as f:
                shutil.copyfileobj(f, h.wfile, 1 << 20)
            return
        if data is None:
            h.send_header("Content-Length", "0")
            h.end_headers()
            return
        h.send_header("Content-Type", ctype)
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)

    def start(self):
        threading.Thread(target=self.server.serve_forever, name=self.name, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def as_json(value):
    return json.dumps(value, ensure_ascii=False).encode()


class AccountServer:
    """The authentication server's calls, with tokens kept in a file so they survive a restart."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        try:
            with open(path) as f:
                self.tokens = json.load(f)
        except (OSError, ValueError):
            self.tokens = {}

    def save(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        tmp = self.path + ".part"
        with open(tmp, "w") as f:
            json.dump(self.tokens, f)
        os.replace(tmp, self.path)

    @staticmethod
    def forbidden(message):
        return 403, "application/json", as_json({"error": "ForbiddenOperationException", "errorMessage": message})

    @staticmethod
    def profile(name):
        return {"id": offline_uuid(name), "name": name}

    @staticmethod
    def request(body):
        try:
            value = json.loads(body or b"{}")
        except ValueError:
            return None
        return value if isinstance(value, dict) else None

    def session(self, access, client, profile):
        p = self.profile(profile)
        return 200, "application/json", as_json({
            "accessToken": access, "clientToken": client,
            "availableProfiles": [p], "selectedProfile": p,
        })

    def authenticate(self, h, m, body, q):
        req = self.request(body)
        if req is None:
            return 400, "application/json", as_json({"error": "IllegalArgumentException", "errorMessage": "Неверный запрос."})
        account = ACCOUNTS.get(str(req.get("username", "")).lower())
        if account is None or req.get("password") != account[0]:
            return self.forbidden("Неверный ник или пароль.")
        client = str(req.get("clientToken") or "") or secrets.token_hex(16)
        access = secrets.token_hex(16)
        with self.lock:
            self.tokens[access] = {"client": client, "profile": account[1]}
            self.save()
        return self.session(access, client, account[1])

    def known(self, req):
        entry = self.tokens.get(str(req.get("accessToken", "")))
        client = str(req.get("clientToken") or "")
        if entry is None or (client and client != entry["client"]):
            return None
        return entry

    def refresh(self, h, m, body, q):
        req = self.request(body) or {}
        with self.lock:
            entry = self.known(req)
            if entry is None:
                return self.forbidden("Сессия устарела, войдите снова.")
            del self.tokens[req["accessToken"]]
            access = secrets.token_hex(16)
            self.tokens[access] = entry
            self.save()
        return self.session(access, entry["client"], entry["profile"])

    def validate(self, h, m, body, q):
        req = self.request(body) or {}
        with self.lock:
            ok = self.known(req) is not None
        return (204, "", None) if ok else self.forbidden("Сессия устарела, войдите снова.")

    def invalidate(self, h, m, body, q):
        req = self.request(body) or {}
        with self.lock:
            if self.known(req) is not None:
                del self.tokens[req["accessToken"]]
                self.save()
        return 204, "", None

    def install(self, site):
        base = "/api/yggdrasil"
        site.add(base, as_json({
            "meta": {"serverName": "Ferrowyn demo world", "implementationName": "ferrowyn-demo-world",
                     "implementationVersion": "1"},
            "skinDomains": ["127.0.0.1"],
        }), "application/json")
        site.route("POST", base + "/authserver/authenticate", self.authenticate)
        site.route("POST", base + "/authserver/refresh", self.refresh)
        site.route("POST", base + "/authserver/validate", self.validate)
        site.route("POST", base + "/authserver/invalidate", self.invalidate)


# ---------------------------------------------------------------------------------------------
# The game server: the status exchange of the game's protocol


def varint(value):
    value &= 0xFFFFFFFF
    out = bytearray()
    while True:
        b = value & 0x7F
        value >>= 7
        out.append(b | (0x80 if value else 0))
        if not value:
            return bytes(out)


def mc_string(text):
    data = text.encode()
    return varint(len(data)) + data


def read_varint(f):
    value = 0
    for i in range(5):
        b = f.read(1)
        if not b:
            raise EOFError
        value |= (b[0] & 0x7F) << (7 * i)
        if not b[0] & 0x80:
            return value
    raise ValueError("VarInt too long")


def read_packet(f):
    length = read_varint(f)
    if length < 1 or length > 1 << 20:
        raise ValueError("bad packet length")
    data = f.read(length)
    if len(data) != length:
        raise EOFError
    return data


class GameServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port):
        self.status = {
            "version": {"name": "NeoForge " + MINECRAFT, "protocol": 767},
            "players": {"max": 30, "online": len(PLAYERS_ONLINE),
                        "sample": [{"name": n, "id": str(uuid.UUID(offline_uuid(n)))} for n in PLAYERS_ONLINE]},
            "description": {"text": "Ферровин — демо-мир"},
        }
        super().__init__(("127.0.0.1", port), GameConnection)
        self.port = self.server_address[1]


class GameConnection(socketserver.BaseRequestHandler):
    def send(self, payload):
        self.request.sendall(varint(len(payload)) + payload)

    def handle(self):
        self.request.settimeout(10)
        f = self.request.makefile("rb")
        try:
            hs = read_packet(f)
            next_state = hs[-1]
            if next_state == 2:  # someone tries to join: there is no game here
                print("[game] a player tried to join", file=sys.stderr, flush=True)
                self.send(b"\x00" + mc_string(json.dumps({"text": "Это демо-мир: играть здесь негде."}, ensure_ascii=False)))
                return
            read_packet(f)  # status request
            self.send(b"\x00" + mc_string(json.dumps(self.server.status, ensure_ascii=False)))
            print("[game] status asked", file=sys.stderr, flush=True)
            ping = read_packet(f)  # optional ping; answered with the same payload
            if ping[:1] == b"\x01":
                self.send(ping)
        except (EOFError, ValueError, OSError):
            pass


# ---------------------------------------------------------------------------------------------
# The world


SITE_PAGE = """<!doctype html><meta charset="utf-8"><title>MC.Ferrowyn — демо</title>
<h1>MC.Ferrowyn</h1><p>Это сайт демо-мира: он отвечает лаунчеру на 127.0.0.1.</p>
<p>Учётные записи: demo / demo, steve / steve, crash / crash (игра падает через две секунды), broken / broken (игра падает через несколько секунд игры, оставив отчёт о сбое), nostart / nostart (игра не запускается).</p>
"""

ACCOUNT_PAGE = """<!doctype html><meta charset="utf-8"><title>MC.Ferrowyn — аккаунт</title>
<h1>Аккаунт</h1><p>Здесь игрок демо-мира сменил бы пароль и скин.</p>
"""


class World:
    def __init__(self, state, launcher, base_port, launcher_info="", update_key="", fault="", pack_url=""):
        self.state = state
        self.fault = fault        # one of FAULTS: a world that is wrong in one way, for ferrowyn-admin check
        self.pack_url = pack_url  # a pack served elsewhere (any static server) instead of the world's own
        self.launcher = launcher
        self.launcher_info_file = launcher_info  # a signed answer from tools/release, served as it is
        self.update_key = update_key
        self.art = Artefacts(state)
        port = iter(range(base_port, base_port + 7)) if base_port else iter([0] * 7)
        self.site = Service("site", next(port))
        self.meta = Service("mojang-meta", next(port))
        self.assets = Service("mojang-assets", next(port))
        self.adoptium = Service("adoptium", next(port))
        self.maven = Service("maven", next(port))
        self.authlib = Service("authlib", next(port))
        self.game = GameServer(next(port))
        self.services = [self.site, self.meta, self.assets, self.adoptium, self.maven, self.authlib]
        self.fill()

    def fill(self):
        a = self.art
        # The project's site: its page, the account server, the launcher's update, the modpack.
        self.site.add("/", SITE_PAGE.encode(), "text/html; charset=utf-8")
        self.site.add("/account", ACCOUNT_PAGE.encode(), "text/html; charset=utf-8")
        if self.fault == "accounts":
            # The account server behind the site is down: its proxy answers for it.
            self.site.route("GET", "/api/yggdrasil.*", lambda h, m, body, q: (502, "text/html", b"<h1>502 Bad Gateway</h1>"))
            self.site.route("POST", "/api/yggdrasil.*", lambda h, m, body, q: (502, "text/html", b"<h1>502 Bad Gateway</h1>"))
        else:
            AccountServer(os.path.join(self.state, "world", "tokens.json")).install(self.site)
        self.site.route("GET", "/api/launcher", self.launcher_info)
        self.site.route("GET", "/download", self.launcher_download)
        # The pack: the first version, or the second once it is offered.
        self.site.route("GET", "/pack/manifest.json", self.pack_manifest)
        self.site.route("GET", "/pack/files/(.*)", self.pack_file)
        self.site.route("GET", "/demo/offer-update", self.offer_update)
        # The site's news, newest first: one on the site, one that names another host.
        self.site.add("/api/news", as_json({"news": [
            {"title": "Демо-мир открыт", "date": "2027-01-03",
             "text": "Заходите: сервер работает на этом компьютере, всё как у настоящего. "
                     "Сборка, карта и моды уже ждут, а новости приходят с сайта проекта.",
             "url": self.site.url + "/news/1"},
            {"title": "Новая карта <b>мира</b>", "date": "2026-12-28",
             "text": "Разметка в заголовке видна как текст.", "url": "http://localhost:9/elsewhere"},
            {"title": "Турнир строителей", "date": "2026-12-20", "text": "Итоги на сайте."},
            {"title": "Четвёртая новость", "date": "2026-12-01", "text": "Лаунчер показывает только три."},
        ]}), "application/json")
        self.site.add("/news/1", SITE_PAGE.encode(), "text/html; charset=utf-8")
        # Skins: the demo account's on the site itself (127.0.0.1, also listed in skinDomains);
        # steve's and crash's name another host ("localhost", on this same server), which the
        # launcher must not fetch from.
        self.site.add("/skins/demo.png", a.skin, "image/png")
        self.site.add("/skins/hostile.png", a.skin, "image/png")
        self.site.route("GET", "/api/yggdrasil/sessionserver/session/minecraft/profile/([0-9a-f]{32})", self.profile)

        # Mojang: the version manifest, the version description, client jar and libraries.
        meta = self.meta.url
        text_path = "com/ferrowyn/demo/demo-text/1.0/demo-text-1.0.jar"
        index_url = "%s/v1/packages/%s/%s.json" % (meta, sha1(a.asset_index), ASSET_INDEX)
        client_url = "%s/v1/objects/%s/client.jar" % (meta, sha1(a.client_jar))
        description = {
            "id": MINECRAFT,
            "type": "release",
            "mainClass": "ferrowyn.demo.game.DemoGame",
            "assetIndex": {"id": ASSET_INDEX, "sha1": sha1(a.asset_index), "size": len(a.asset_index),
                           "totalSize": sum(len(b) for b in a.assets.values()), "url": index_url},
            "assets": ASSET_INDEX,
            "downloads": {"client": {"sha1": sha1(a.client_jar), "size": len(a.client_jar), "url": client_url}},
            "libraries": [
                {"name": "com.ferrowyn.demo:demo-text:1.0",
                 "downloads": {"artifact": {"path": text_path, "sha1": sha1(a.text_jar), "size": len(a.text_jar),
                                            "url": "%s/libraries/%s" % (meta, text_path)}}},
                # Only for macOS: a launcher on another system neither fetches it nor puts it on the class path.
                {"name": "com.ferrowyn.demo:demo-macos-only:1.0",
                 "downloads": {"artifact": {"path": "com/ferrowyn/demo/demo-macos-only/1.0/demo-macos-only-1.0.jar",
                                            "sha1": "0" * 40, "size": 1,
                                            "url": "%s/libraries/not-served-macos-only.jar" % meta}},
                 "rules": [{"action": "allow", "os": {"name": "osx"}}]},
            ],
            "arguments": {
                "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
                         "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                         "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
                         "--accessToken", "${auth_access_token}", "--userType", "${user_type}",
                         "--versionType", "${version_type}",
                         {"rules": [{"action": "allow", "features": {"is_demo_user": True}}], "value": "--demo"}],
                "jvm": ["-Djava.library.path=${natives_directory}", "-Dminecraft.launcher.brand=${launcher_name}",
                        "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"],
            },
        }
        description_bytes = json.dumps(description, indent=2).encode()
        description_url = "%s/v1/packages/%s/%s.json" % (meta, sha1(description_bytes), MINECRAFT)
        self.meta.add("/mc/game/version_manifest_v2.json", as_json({
            "latest": {"release": MINECRAFT, "snapshot": MINECRAFT},
            "versions": [{"id": MINECRAFT, "type": "release", "url": description_url,
                          "sha1": sha1(description_bytes), "complianceLevel": 1}],
        }), "application/json")
        self.meta.add(urllib.parse.urlsplit(description_url).path, description_bytes, "application/json")
        self.meta.add(urllib.parse.urlsplit(index_url).path, a.asset_index, "application/json")
        self.meta.add(urllib.parse.urlsplit(client_url).path, a.client_jar, "application/java-archive")
        self.meta.add("/libraries/" + text_path, a.text_jar, "application/java-archive")
        for data in a.assets.values():
            h = sha1(data)
            self.assets.add("/%s/%s" % (h[:2], h), data)

        # The Java runtime API: the jlinked runtime for Linux on x64.
        runtime_link = "%s/downloads/%s" % (self.adoptium.url, RUNTIME_ARCHIVE)
        self.adoptium.add("/downloads/" + RUNTIME_ARCHIVE, ("file", a.runtime_archive), "application/gzip")
        release = [{
            "binary": {"architecture": "x64", "os": "linux", "image_type": "jre", "jvm_impl": "hotspot",
                       "package": {"name": RUNTIME_ARCHIVE, "link": runtime_link, "checksum": a.runtime_sha256,
                                   "size": os.path.getsize(a.runtime_archive)}},
            "release_name": "jdk-17-demo (made with jlink from the installed JDK)",
        }]

        def runtime_api(h, m, body, q):
            wanted = {"architecture": "x64", "image_type": "jre", "os": "linux", "vendor": "eclipse"}
            ok = all(q.get(k, [""])[0] == v for k, v in wanted.items())
            return 200, "application/json", as_json(release if ok else [])
        self.adoptium.route("GET", "/v3/assets/latest/21/hotspot", runtime_api)

        # The loader's Maven repository: the installer and its published SHA-1.
        installer = "/releases/net/neoforged/neoforge/%s/neoforge-%s-installer.jar" % (NEOFORGE, NEOFORGE)
        self.maven.add(installer, a.installer_jar, "application/java-archive")
        self.maven.add(installer + ".sha1", sha1(a.installer_jar).encode(), "text/plain")

        # The authentication agent's distribution service.
        agent_url = "%s/artifact/1/demo-agent.jar" % self.authlib.url
        self.authlib.add("/artifact/1/demo-agent.jar", a.agent_jar, "application/java-archive")
        self.authlib.add("/artifact/latest.json", as_json({
            "build_number": 1, "version": "demo-1", "download_url": agent_url,
            "checksums": {"sha256": sha256(a.agent_jar)},
        }), "application/json")

    def offered(self):
        return os.path.exists(os.path.join(self.state, "world", "offer-update"))

    def offer_update(self, h, m, body, q):
        os.makedirs(os.path.join(self.state, "world"), exist_ok=True)
        open(os.path.join(self.state, "world", "offer-update"), "w").close()
        return 200, "text/plain; charset=utf-8", ("сборка %s предложена\n" % PACK_NEXT_VERSION).encode()

    def pack_manifest(self, h, m, body, q):
        manifest = self.art.next_pack_manifest if self.offered() else self.art.pack_manifest
        if self.fault == "manifest":
            manifest = manifest[: len(manifest) // 2]  # cut off in the middle of an upload
        return 200, "application/json", manifest

    def pack_file(self, h, m, body, q):
        files = self.art.next_pack_files if self.offered() else self.art.pack_files
        path = urllib.parse.unquote(m.group(1))
        entry = files.get(path)
        if not entry:
            return 404, "text/plain", b"not found\n"
        data = entry[0]
        if self.fault == "pack-file" and path == min(files):
            data = bytes(b ^ 0x20 for b in data)  # the same size, another content
        return 200, "application/octet-stream", data

    def profile(self, h, m, body, q):
        names = {offline_uuid(p[1]): p[1] for p in ACCOUNTS.values()}
        name = names.get(m.group(1))
        if name is None:
            return 204, "", None
        hostile = "http://localhost:%d/skins/hostile.png" % self.site.port
        skin = {"Demo": self.site.url + "/skins/demo.png", "Steve": hostile, "Crash": hostile}.get(name)
        textures = {"timestamp": 0, "profileId": m.group(1), "profileName": name,
                    "textures": {"SKIN": {"url": skin}} if skin else {}}
        return 200, "application/json", as_json({"id": m.group(1), "name": name, "properties": [
            {"name": "textures", "value": base64.b64encode(as_json(textures)).decode()}]})

    def launcher_info(self, h, m, body, q):
        # A release signed with tools/release, read at every request: replacing the file publishes
        # another answer (an older one, to see it refused).
        if self.launcher_info_file:
            with open(self.launcher_info_file, "rb") as f:
                data = f.read()
            if self.fault == "signature":
                # Someone without the key put another executable's digest into a signed answer.
                info = json.loads(data)
                info["sha256"] = "0" * 64
                data = as_json(info)
            return 200, "application/json", data
        # The running launcher is the current one: the same digest, so no update is offered.
        info = {"name": "ferrowyn-launcher", "size": 0, "sha256": ""}
        if self.launcher and os.path.isfile(self.launcher):
            info = {"name": os.path.basename(self.launcher), "size": os.path.getsize(self.launcher),
                    "sha256": sha256_file(self.launcher)}
        return 200, "application/json", as_json(info)

    def launcher_download(self, h, m, body, q):
        if not (self.launcher and os.path.isfile(self.launcher)):
            return 404, "text/plain", b"no launcher published\n"
        return 200, "application/octet-stream", ("file", self.launcher)

    def project(self):
        return {
            "_": "Конфигурация демо-мира: все адреса указывают на 127.0.0.1.",
            "name": PROJECT_NAME,
            "motd": "Ферровин — демо-мир",
            "server": {"address": "127.0.0.1", "port": self.game.port, "slots": 30, "voicePort": 24454},
            "site": {"url": self.site.url, "packUrl": self.pack_url or self.site.url + "/pack"},
            "pack": {"name": "Ферровин (демо)", "minecraft": MINECRAFT, "neoforge": NEOFORGE},
        } | ({"updateKey": self.update_key} if self.update_key else {})

    def environment(self):
        return {
            "FERROWYN_CONFIG": os.path.join(self.state, "project.json"),
            "FERROWYN_MOJANG_META": self.meta.url,
            "FERROWYN_MOJANG_ASSETS": self.assets.url,
            "FERROWYN_ADOPTIUM": self.adoptium.url,
            "FERROWYN_NEOFORGE_MAVEN": self.maven.url,
            "FERROWYN_AUTHLIB": self.authlib.url,
            "FERROWYN_DEMO_SITE": self.site.url,  # not read by the launcher: for tools/demo/run
        }

    def start(self):
        for s in self.services:
            s.start()
        threading.Thread(target=self.game.serve_forever, name="game", daemon=True).start()
        with open(os.path.join(self.state, "project.json"), "w", encoding="utf-8") as f:
            json.dump(self.project(), f, ensure_ascii=False, indent=4)
        env = self.environment()
        lines = ["export %s=%s" % (k, shquote(v)) for k, v in env.items()]
        tmp = os.path.join(self.state, "env.sh.part")
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, os.path.join(self.state, "env.sh"))  # appears only once every server listens
        for s in self.services:
            log("%-14s %s" % (s.name, s.url))
        log("%-14s 127.0.0.1:%d" % ("game", self.game.port))
        log("accounts: demo/demo, steve/steve, crash/crash (the game crashes after two seconds), "
        "broken/broken (plays a while, then crashes with a crash report), nostart/nostart (fails before its window)")
        print("\n".join(lines), flush=True)

    def stop(self):
        for s in self.services:
            s.stop()
        self.game.shutdown()
        self.game.server_close()


def shquote(s):
    return "'" + s.replace("'", "'\\''") + "'"


# ---------------------------------------------------------------------------------------------
# The self-check: every service asked once, the runtime and the installer really run


def ping(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        host = b"127.0.0.1"
        hs = b"\x00\x00" + varint(len(host)) + host + port.to_bytes(2, "big") + b"\x01"
        s.sendall(varint(len(hs)) + hs + b"\x01\x00")
        f = s.makefile("rb")
        data = read_packet(f)
        f2 = io.BytesIO(data[1:])
        n = read_varint(f2)
        return json.loads(f2.read(n))


def check(world):
    failures = []

    def expect(what, cond):
        print(("ok   " if cond else "FAIL ") + what, flush=True)
        if not cond:
            failures.append(what)

    def get(url):
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status, r.read()

    def post(url, body):
        req = urllib.request.Request(url, json.dumps(body).encode(), {"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    site = world.site.url
    env = world.environment()
    expect("auth root answers 200", get(site + "/api/yggdrasil")[0] == 200)
    st, body = post(site + "/api/yggdrasil/authserver/authenticate",
                    {"username": "DEMO", "password": "demo", "clientToken": "c1", "agent": {"name": "Minecraft", "version": 1}})
    session = json.loads(body) if st == 200 else {}
    expect("authenticate demo/demo gives the profile Demo",
           session.get("selectedProfile", {}).get("name") == "Demo" and session.get("clientToken") == "c1")
    st, body = post(site + "/api/yggdrasil/authserver/authenticate",
                    {"username": "demo", "password": "nope", "clientToken": "", "agent": {"name": "Minecraft", "version": 1}})
    expect("a wrong password is refused with a message",
           st == 403 and json.loads(body).get("errorMessage"))
    tokens = {"accessToken": session.get("accessToken", ""), "clientToken": "c1"}
    expect("validate accepts the session", post(site + "/api/yggdrasil/authserver/validate", tokens)[0] == 204)
    st, body = post(site + "/api/yggdrasil/authserver/refresh", tokens)
    fresh = json.loads(body) if st == 200 else {}
    expect("refresh gives a new token", fresh.get("accessToken") not in (None, tokens["accessToken"]))
    expect("the old token is no longer valid", post(site + "/api/yggdrasil/authserver/validate", tokens)[0] == 403)
    fresh_tokens = {"accessToken": fresh.get("accessToken", ""), "clientToken": "c1"}
    expect("invalidate answers 204", post(site + "/api/yggdrasil/authserver/invalidate", fresh_tokens)[0] == 204)
    expect("the invalidated token is refused", post(site + "/api/yggdrasil/authserver/validate", fresh_tokens)[0] == 403)

    info = json.loads(get(site + "/api/launcher")[1])
    if world.launcher:
        expect("/api/launcher publishes the launcher's digest", info["sha256"] == sha256_file(world.launcher))
        expect("/download serves the launcher", sha256(get(site + "/download")[1]) == info["sha256"])
    else:
        expect("/api/launcher answers with an empty digest", info["sha256"] == "")

    manifest = json.loads(get(site + "/pack/manifest.json")[1])
    expect("every pack file matches its SHA-1",
           all(sha1(get(site + "/pack/files/" + urllib.parse.quote(f["path"]))[1]) == f["sha1"] for f in manifest["files"]))

    news = json.loads(get(site + "/api/news")[1])["news"]
    expect("the site publishes news, newest first", len(news) > 3 and news == sorted(news, key=lambda n: n["date"], reverse=True))
    prof = json.loads(get(site + "/api/yggdrasil/sessionserver/session/minecraft/profile/" + offline_uuid("Demo"))[1])
    skin_url = json.loads(base64.b64decode(prof["properties"][0]["value"]))["textures"]["SKIN"]["url"]
    expect("the demo account's skin is a PNG on the site", get(skin_url)[1].startswith(b"\x89PNG\r\n\x1a\n"))
    expect("the second pack version carries what is new",
           json.loads(world.art.next_pack_manifest)["changelog"] == PACK_NEXT_CHANGELOG)

    versions = json.loads(get(env["FERROWYN_MOJANG_META"] + "/mc/game/version_manifest_v2.json")[1])["versions"]
    desc = json.loads(get([v["url"] for v in versions if v["id"] == MINECRAFT][0])[1])
    expect("the client jar matches its SHA-1",
           sha1(get(desc["downloads"]["client"]["url"])[1]) == desc["downloads"]["client"]["sha1"])
    lib = desc["libraries"][0]["downloads"]["artifact"]
    expect("the library matches its SHA-1", sha1(get(lib["url"])[1]) == lib["sha1"])
    index = json.loads(get(desc["assetIndex"]["url"])[1])
    expect("every asset object matches its name",
           all(sha1(get("%s/%s/%s" % (env["FERROWYN_MOJANG_ASSETS"], o["hash"][:2], o["hash"]))[1]) == o["hash"]
               for o in index["objects"].values()))

    runtime = json.loads(get(env["FERROWYN_ADOPTIUM"] +
                             "/v3/assets/latest/21/hotspot?architecture=x64&image_type=jre&os=linux&vendor=eclipse")[1])
    pkg = runtime[0]["binary"]["package"]
    archive = get(pkg["link"])[1]
    expect("the runtime archive matches its SHA-256", sha256(archive) == pkg["checksum"])

    maven = env["FERROWYN_NEOFORGE_MAVEN"] + "/releases/net/neoforged/neoforge/%s/neoforge-%s-installer.jar" % (NEOFORGE, NEOFORGE)
    installer = get(maven)[1]
    expect("the installer matches its published SHA-1", sha1(installer) == get(maven + ".sha1")[1].decode().strip())
    agent_meta = json.loads(get(env["FERROWYN_AUTHLIB"] + "/artifact/latest.json")[1])
    agent = get(agent_meta["download_url"])[1]
    expect("the agent matches its SHA-256", sha256(agent) == agent_meta["checksums"]["sha256"])

    status = ping(world.game.port)
    expect("the game server answers the status ping with player names",
           [p["name"] for p in status["players"]["sample"]] == PLAYERS_ONLINE)

    # The runtime really runs the installer, which really installs the loader.
    with tempfile.TemporaryDirectory() as tmp:
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            tar.extractall(tmp)
        java = os.path.join(tmp, RUNTIME_FOLDER, "bin", "java")
        expect("the runtime has its completeness marker", os.path.exists(os.path.join(tmp, RUNTIME_FOLDER, "lib", "jvm.cfg")))
        game = os.path.join(tmp, "game")
        os.makedirs(os.path.join(game, "versions", MINECRAFT))
        with open(os.path.join(game, "versions", MINECRAFT, MINECRAFT + ".jar"), "wb") as f:
            f.write(world.art.client_jar)
        jar = os.path.join(tmp, "installer.jar")
        with open(jar, "wb") as f:
            f.write(installer)
        run = subprocess.run([java, "-jar", jar, "--installClient", game], cwd=game, capture_output=True, text=True)
        expect("the installer refuses a game folder without launcher_profiles.json", run.returncode != 0)
        with open(os.path.join(game, "launcher_profiles.json"), "w") as f:
            f.write('{\n  "profiles": {},\n  "version": 3\n}')
        run = subprocess.run([java, "-jar", jar, "--installClient", game], cwd=game, capture_output=True, text=True)
        name = "neoforge-" + NEOFORGE
        loader_json = os.path.join(game, "versions", name, name + ".json")
        expect("the installer installs the loader (exit %d)" % run.returncode,
               run.returncode == 0 and os.path.exists(loader_json) and
               os.path.exists(os.path.join(game, "libraries", world.art.loader_library)))
        if run.returncode != 0:
            print(run.stdout + run.stderr)
        agent_jar = os.path.join(tmp, "agent.jar")
        with open(agent_jar, "wb") as f:
            f.write(agent)
        root = site + "/api/yggdrasil"
        run = subprocess.run([java, "-javaagent:%s=%s" % (agent_jar, root), "-version"], capture_output=True, text=True)
        expect("the agent loads and reaches the account server",
               run.returncode == 0 and "server answers 200, metadata present" in run.stdout)

    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--state", default=os.path.join(REPO, "build", "demo"), help="the state folder (default build/demo)")
    ap.add_argument("--launcher", default="", help="the launcher executable that /api/launcher and /download publish")
    ap.add_argument("--launcher-info", default="",
                    help="a file with the answer of /api/launcher (tools/release sign), read at every request")
    ap.add_argument("--update-key", default="", help='the project\'s "updateKey" (tools/release key)')
    ap.add_argument("--base-port", type=int, default=0, help="first of seven consecutive ports (default: free ports)")
    ap.add_argument("--check", action="store_true", help="start, ask every service once, stop; exit 1 on a failure")
    ap.add_argument("--fault", default="", choices=["", "pack-file", "manifest", "accounts", "signature"],
                    help="a world wrong in one way: a pack file with other content, a manifest cut short, the "
                         "account server down, a signed release answer with another digest (needs --launcher-info)")
    ap.add_argument("--pack-url", default="", help='the project\'s "packUrl", for a pack served by another server')
    args = ap.parse_args()

    state = os.path.abspath(args.state)
    os.makedirs(state, exist_ok=True)
    launcher = os.path.abspath(args.launcher) if args.launcher else ""
    try:
        os.remove(os.path.join(state, "env.sh"))
    except FileNotFoundError:
        pass
    world = World(state, launcher, args.base_port, os.path.abspath(args.launcher_info) if args.launcher_info else "",
                  args.update_key, args.fault, args.pack_url)
    world.start()

    if args.check:
        failures = check(world)
        world.stop()
        print("%d failed" % len(failures) if failures else "all answered", flush=True)
        return 1 if failures else 0

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    log("ready; Ctrl+C ends the world")
    while not done.wait(3600):
        pass
    world.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
