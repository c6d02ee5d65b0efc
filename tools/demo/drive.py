#!/usr/bin/env python3
"""Walks a running launcher on $DISPLAY through playing, with real input events.

    python3 tools/demo/drive.py [--shots DIR] [--summary FILE] [--first-start] [--sign-out-first]
                                [--user NAME --password PASS] [--keep SECONDS] [--timeout SECONDS]
                                [--report TEXT]...

The stages: the first-start screen ("Продолжить" with the folder suggested), the download with its
progress bar, signing in (name, Enter, password, Enter), "Играть", the game's window, the launcher
hidden while the game's window is up, the game closed the way a player closes it (the window
manager's close request) after --keep seconds unless it ends by itself, and the launcher back with
its report in the log pane. A screenshot of the whole screen is saved at each stage. Stages that
do not apply are passed over: without the first-start screen (required with --first-start) the
driver goes on with signing in, and when already signed in (unless --sign-out-first) with
"Играть".

The summary (JSON) says what was seen: whether the launcher window was hidden while the game's
window was up and shown again after, how long the game ran, and the text of the launcher's log
pane at the end (copied through the clipboard: select all, copy). The exit status is 0 when every
stage was reached, 1 otherwise; the summary is written either way.

Only the Python standard library, xdotool, xwininfo and ImageMagick's import are used; the X
selection and the window manager's close request go through libX11 (ctypes).

The page's layout is fixed: the window opens at 620 × 560 and every control used here sits at a
known place relative to the window (or its bottom-right corner); a control is taken as present
when the pixels at its place have its colour.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import re
import subprocess
import sys
import time

LAUNCHER_TITLE = "MC.Ferrowyn"
GAME_TITLE = "Ferrowyn demo game"

# Control places: (x, y) from the window's top-left corner, or negative from its right/bottom edge.
CONTINUE = (95, 437)          # "Продолжить" on the first-start screen
USERNAME = (0.5, 195)         # the name field on the sign-in screen (x as a fraction of the width)
LOG = (0.5, -130)             # inside the log pane of the play screen (under the news, above its buttons)
PLAY = (-120, -31)            # "Играть" in the footer
SIGN_OUT = (-116, 19)         # "Выйти" in the title bar
SETTINGS = (-215, 19)         # "Настройки" in the title bar
# From the settings' first control ("Назад"), Tab stops until «Проверить файлы»: the memory
# slider, the game window's four controls, "изменить", the button.
CHECK_FILES_TABS = 7
BAR = (30, -30)               # the progress bar's left end, in the footer under the status row
FOOTER_LINE = (10, -63)       # the footer's top edge
FOOTER_LINE_TOLD = (10, -83)  # the same while the status has its row (the footer is taller)
COPY_SUPPORT = (-95, -86)     # "Скопировать журнал" under the log pane, at the right
STOP = (-207, -31)            # "Завершить" in the footer, left of "Играть", while a game runs

ACCENT = (0xE0, 0xA3, 0x5C)     # buttons
ACCENT_HI = (0xF0, 0xB8, 0x74)  # a button under the pointer
LINE = (0x33, 0x2A, 0x22)       # the footer's top edge


def log(*parts):
    print("[drive]", *parts, file=sys.stderr, flush=True)


def run(*argv, check=False):
    r = subprocess.run(list(argv), capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed: %s" % (argv[0], r.stderr.strip()))
    return r


def wait_for(what, timeout, step=0.1):
    """Polls `what` until it returns something true; that value, or None when the time is up."""
    deadline = time.monotonic() + timeout
    while True:
        value = what()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


# ---------------------------------------------------------------------------------------------
# Windows


def find_windows(title_regex):
    r = run("xdotool", "search", "--name", title_regex)
    return [int(w) for w in r.stdout.split()] if r.returncode == 0 else []


def window_info(win):
    """Map state and absolute geometry of a window, or None when it is gone."""
    r = run("xwininfo", "-id", str(win))
    if r.returncode != 0:
        return None
    info = {}
    for key, name in [("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                      ("width", "Width"), ("height", "Height")]:
        m = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), r.stdout, re.M)
        info[key] = int(m.group(1)) if m else 0
    m = re.search(r"Map State:\s*(\w+)", r.stdout)
    info["state"] = m.group(1) if m else "?"
    return info


def viewable(win):
    info = window_info(win)
    return info is not None and info["state"] == "IsViewable"


def launcher_window():
    """The launcher's top-level window (mapped or not): the one with exactly the project's title."""
    wins = [w for w in find_windows("^%s$" % re.escape(LAUNCHER_TITLE)) if window_info(w)]
    shown = [w for w in wins if viewable(w)]
    return (shown or wins or [None])[0]


def game_window():
    wins = [w for w in find_windows("^%s" % re.escape(GAME_TITLE)) if viewable(w)]
    return wins[0] if wins else None


# ---------------------------------------------------------------------------------------------
# Screen pixels


def near(colour, wanted, slack=40):
    return all(abs(a - b) <= slack for a, b in zip(colour, wanted))


class Launcher:
    """The launcher's window and the places of its controls."""

    def __init__(self, win, x):
        self.win = win
        self.x = x

    def point(self, place):
        info = window_info(self.win)
        if info is None:
            raise RuntimeError("the launcher window is gone")
        px, py = place
        x = int(info["width"] * px) if isinstance(px, float) else (px if px >= 0 else info["width"] + px)
        y = py if py >= 0 else info["height"] + py
        return info["x"] + x, info["y"] + y

    def colour(self, place):
        return self.x.pixel(*self.point(place))

    def has_button(self, place):
        """An enabled button (its full colour) is at `place`."""
        c = self.colour(place)
        return near(c, ACCENT) or near(c, ACCENT_HI)

    def click(self, place):
        x, y = self.point(place)
        run("xdotool", "mousemove", "--sync", str(x), str(y), check=True)
        run("xdotool", "click", "1", check=True)

    def park_pointer(self):
        """Moves the pointer off the launcher so that no button shows its hover colour."""
        info = window_info(self.win)
        if info:
            run("xdotool", "mousemove", str(max(0, info["x"] - 5)), str(max(0, info["y"] - 5)))


def keys(*names):
    run("xdotool", "key", "--clearmodifiers", *names, check=True)


def type_text(text):
    run("xdotool", "type", "--clearmodifiers", "--delay", "30", text, check=True)


# ---------------------------------------------------------------------------------------------
# libX11: the clipboard and the polite close request


class X:
    SELECTION_NOTIFY = 31
    CLIENT_MESSAGE = 33

    def __init__(self):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x = x
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("cannot open the display %r" % os.environ.get("DISPLAY"))

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def atom(self, name):
        return self.x.XInternAtom(self.dpy, name.encode(), 0)

    def pixel(self, px, py):
        """One pixel of the screen as (r, g, b); black outside it. The screen is 24-bit TrueColor
        (Xvfb's "x24"), so a 1 × 1 image holds one 32-bit pixel with the masks of XImage."""
        x = self.x
        image = x.XGetImage(self.dpy, x.XDefaultRootWindow(self.dpy), px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return (0, 0, 0)

        # struct XImage (LP64): data at 16, byte_order at 24, bits_per_pixel at 48, the red, green and
        # blue masks at 56, 64, 72, then obdata and the function table (destroy_image second).
        def at(offset, kind):
            return kind.from_address(image + offset).value
        data, lsb_first, bpp = at(16, ctypes.c_void_p), at(24, ctypes.c_int) == 0, at(48, ctypes.c_int)
        raw = ctypes.string_at(data, bpp // 8)
        value = int.from_bytes(raw, "little" if lsb_first else "big")
        out = []
        for mask in (at(56, ctypes.c_ulong), at(64, ctypes.c_ulong), at(72, ctypes.c_ulong)):
            shift = (mask & -mask).bit_length() - 1
            out.append((value & mask) >> shift)
        destroy = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(at(96, ctypes.c_void_p))
        destroy(image)
        return tuple(out)

    def clipboard(self, timeout=5.0):
        """The CLIPBOARD selection as text (UTF8_STRING), or None."""
        x, dpy = self.x, self.dpy
        win = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
        prop = self.atom("FERROWYN_DRIVE_CLIP")
        try:
            x.XConvertSelection(dpy, self.atom("CLIPBOARD"), self.atom("UTF8_STRING"), prop, win, 0)
            x.XFlush(dpy)
            event = (ctypes.c_long * 24)()
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if not x.XPending(dpy):
                    time.sleep(0.02)
                    continue
                x.XNextEvent(dpy, event)
                if ctypes.c_int.from_buffer(event).value != self.SELECTION_NOTIFY:
                    continue
                # XSelectionEvent: type, serial, send_event, display, requestor, selection, target, property
                if event[7] == 0:
                    return None
                kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
                data = ctypes.c_void_p()
                x.XGetWindowProperty(dpy, win, prop, 0, 1 << 22, 1, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                     ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
                if not data.value:
                    return None
                text = ctypes.string_at(data.value, count.value).decode("utf-8", "replace")
                x.XFree(data)
                return text
            return None
        finally:
            x.XDestroyWindow(dpy, win)
            x.XFlush(dpy)

    def request_close(self, win):
        """WM_DELETE_WINDOW, as a window manager sends it when the player closes the window."""
        event = (ctypes.c_long * 24)()
        ctypes.c_int.from_buffer(event).value = self.CLIENT_MESSAGE
        # XClientMessageEvent: type, serial, send_event, display, window, message_type, format, data
        event[4] = win
        event[5] = self.atom("WM_PROTOCOLS")
        ctypes.c_int.from_buffer(event, 6 * ctypes.sizeof(ctypes.c_long)).value = 32
        event[7] = self.atom("WM_DELETE_WINDOW")
        event[8] = 0  # CurrentTime
        self.x.XSendEvent(self.dpy, win, 0, 0, event)
        self.x.XFlush(self.dpy)


# ---------------------------------------------------------------------------------------------
# The walk


class Walk:
    def __init__(self, args):
        self.args = args
        self.summary = {"stages": [], "screenshots": []}
        self.shot_number = 0
        self.x = X()
        self.launcher = None

    def stage(self, name, **facts):
        log(name, json.dumps(facts, ensure_ascii=False) if facts else "")
        self.summary["stages"].append(dict(name=name, **facts))

    def shot(self, name):
        if not self.args.shots:
            return
        os.makedirs(self.args.shots, exist_ok=True)
        self.shot_number += 1
        path = os.path.join(self.args.shots, "%02d-%s.png" % (self.shot_number, name))
        if run("import", "-silent", "-window", "root", path).returncode == 0:
            self.summary["screenshots"].append(path)

    def fail(self, why):
        self.shot("failed")
        raise RuntimeError(why)

    def find_launcher(self):
        win = wait_for(lambda: (lambda w: w if w and viewable(w) else None)(launcher_window()), self.args.timeout)
        if not win:
            self.fail("no launcher window on %s" % os.environ.get("DISPLAY"))
        self.launcher = Launcher(win, self.x)
        self.summary["launcher_window"] = win
        self.stage("launcher window", window=win, **{k: v for k, v in window_info(win).items() if k != "state"})

    def first_start(self):
        """The first-start screen: the suggested folder, "Продолжить". With --first-start the screen
        must come; without, the driver waits until the page shows its first state (the play screen,
        or the footer of a running check or download) and goes on without it."""
        L, a = self.launcher, self.args
        L.park_pointer()
        # Until the first state arrives the page shows its sign-in screen without a footer.
        if a.first_start:
            if not wait_for(lambda: L.has_button(CONTINUE), a.timeout, 0.2):
                self.fail("no first-start screen")
        else:
            wait_for(lambda: L.has_button(CONTINUE) or self.on_play_screen() or self.footer_shown(), 15, 0.2)
            if not L.has_button(CONTINUE):
                self.stage("no first-start screen")
                return False
        self.shot("first-start")
        L.click(CONTINUE)
        self.stage("folder chosen")
        # The download starts at once; its bar fills the footer's left while it runs.
        bar = wait_for(lambda: near(L.colour(BAR), ACCENT) and "bar", 20, 0.05)
        self.shot("download")
        self.stage("download", progress_bar_seen=bool(bar))
        self.summary["progress_bar_seen"] = bool(bar)
        return True

    def sign_out(self):
        L = self.launcher
        if not wait_for(self.on_play_screen, 20, 0.2):
            self.fail("not on the play screen, so there is no signing out")
        L.click(SIGN_OUT)
        L.park_pointer()
        if not wait_for(lambda: not self.on_play_screen(), 10, 0.2):
            self.fail("still on the play screen after pressing Выйти")
        self.shot("signed-out")
        self.stage("signed out")

    def footer_shown(self):
        # The footer's top edge: a light line over a dark one, drawn only while it is on.
        return any(near(self.launcher.colour(place), LINE, 8) for place in (FOOTER_LINE, FOOTER_LINE_TOLD))

    def on_play_screen(self):
        return self.launcher.has_button(PLAY) or self.play_disabled()

    def play_disabled(self):
        # A disabled button is drawn at half opacity over the dark footer: a dim orange.
        c = self.launcher.colour(PLAY)
        return 0x60 <= c[0] <= 0x90 and 0x40 <= c[1] <= 0x68 and c[2] <= 0x48

    def sign_in(self):
        L, a = self.launcher, self.args
        L.click(USERNAME)
        keys("ctrl+a")
        type_text(a.user)
        keys("Return")          # the page moves on to the password field
        type_text(a.password)
        self.shot("sign-in")
        keys("Return")          # and signs in
        L.park_pointer()
        if not wait_for(self.on_play_screen, 30, 0.2):
            self.fail("no play screen after signing in as %s" % a.user)
        self.shot("signed-in")
        self.stage("signed in", user=a.user)

    def play(self):
        L, a = self.launcher, self.args
        # "Играть" turns from dim to full colour once the download has finished.
        if not wait_for(lambda: L.has_button(PLAY), a.timeout, 0.3):
            self.fail("Играть did not become available")
        self.shot("ready")
        since = time.monotonic()
        L.click(PLAY)
        L.park_pointer()
        self.stage("play pressed")

        if a.no_window:
            # A game that fails before its window: the launcher stays, nothing to close.
            self.summary["game_window_seen"] = False
            end_by = time.monotonic() + a.timeout
            while time.monotonic() < end_by and not game_window() and not self.play_disabled() and not L.has_button(PLAY):
                time.sleep(0.2)
            seen = wait_for(lambda: game_window() is not None, 15, 0.1)
            self.summary["game_window_seen"] = bool(seen)
            self.stage("no game window", seen=bool(seen))
            return

        # The game's window, and the launcher's window hidden while it is up. A game that ends
        # within a few seconds may be gone before either is seen; that is recorded, not a failure.
        game, hidden_with_game, game_seen_at = None, False, None
        deadline = time.monotonic() + a.timeout
        while time.monotonic() < deadline:
            g = game_window()
            if g and game is None:
                game, game_seen_at = g, time.monotonic()
                self.shot("game")
                self.stage("game window", window=g, after_s=round(game_seen_at - since, 1))
            if game is not None:
                if not viewable(game):
                    break
                if not viewable(L.win):
                    hidden_with_game = True
                    break
            time.sleep(0.1)
        self.summary["game_window_seen"] = game is not None
        if game is None:
            self.fail("no game window")
        self.summary["launcher_hidden_while_game_up"] = hidden_with_game
        if hidden_with_game:
            self.shot("launcher-hidden")
            self.stage("launcher hidden", launcher_state=window_info(L.win)["state"] if window_info(L.win) else "gone")

        # The game keeps running for --keep seconds (a shorter run is the launcher's "failed start"),
        # unless it ends by itself before; the launcher stays hidden all that time.
        if a.stop_after is not None:
            # The player starts the launcher again (it brings the hidden one back on the play
            # screen) and ends the game with "Завершить".
            time.sleep(a.stop_after)
            subprocess.Popen([a.launcher_again], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not wait_for(lambda: viewable(L.win), 30, 0.1):
                self.fail("the launcher did not come back for Завершить")
            time.sleep(1.0)
            self.shot("back-for-stop")
            # The page that comes back from its suspend may still be loading: pressed again, as a
            # player would, until the game is gone.
            presses = 0
            deadline = time.monotonic() + 30
            while game_window() is not None and time.monotonic() < deadline:
                L.click(STOP)
                L.park_pointer()
                presses += 1
                wait_for(lambda: game_window() is None, 3, 0.1)
            self.stage("Завершить pressed", presses=presses)
            if game_window() is not None:
                self.fail("the game window stays after Завершить")
            self.summary["game_ended_by_itself"] = False
            self.summary["launcher_shown_again"] = True
            self.stage("game stopped")
            return

        stayed_hidden = hidden_with_game
        end_by = game_seen_at + a.keep
        while time.monotonic() < end_by and viewable(game):
            if viewable(L.win):
                stayed_hidden = False
            time.sleep(0.2)
        self.summary["launcher_stayed_hidden"] = stayed_hidden
        ended_by_itself = not viewable(game)
        if not ended_by_itself:
            self.x.request_close(game)
            self.stage("game closed", ran_s=round(time.monotonic() - game_seen_at, 1))
        else:
            self.stage("game ended by itself", ran_s=round(time.monotonic() - game_seen_at, 1))
        self.summary["game_ended_by_itself"] = ended_by_itself

        if not wait_for(lambda: game_window() is None, 30, 0.1):
            self.fail("the game window stays")
        back = wait_for(lambda: viewable(L.win), 30, 0.1)
        self.summary["launcher_shown_again"] = bool(back)
        if not back:
            self.fail("the launcher did not come back")
        self.stage("launcher back")

    def copy_log(self):
        """The log pane's whole text through the clipboard (select all, copy); None when nothing came."""
        L = self.launcher
        L.click(LOG)
        keys("ctrl+a")
        keys("ctrl+c")
        text = self.x.clipboard()
        L.click(LOG)  # drops the selection again
        L.park_pointer()
        return text

    def report(self, before):
        """The report of the game that just ended: the first of --report found in what the log pane
        gained since `before` (its text when "Играть" was pressed)."""
        text = ""

        def new_part():
            nonlocal text
            got = self.copy_log()
            if got is None:
                return None
            text = got
            added = got[len(before):] if got.startswith(before) else got
            return next((r for r in self.args.reports if r in added), None)
        found = wait_for(new_part, 60 if self.args.no_window else 20, 0.5)
        self.shot("report")
        self.summary["log"] = text
        self.summary["report"] = found
        self.stage("report", found=found)
        if not found:
            self.fail("no end-of-game report in the launcher's log")

    def check_files(self):
        """Settings, «Проверить файлы» (reached from the keyboard), and the check's last log line."""
        L = self.launcher
        # On the play screen ("Играть" may be dim after a failed start: the check clears it).
        if not wait_for(self.on_play_screen, self.args.timeout, 0.3):
            self.fail("not on the play screen, so nothing to check")
        before = self.copy_log() or ""
        L.click(SETTINGS)
        L.park_pointer()
        time.sleep(0.5)
        self.shot("settings")
        keys(*["Tab"] * CHECK_FILES_TABS)
        keys("Return")
        self.stage("check pressed")

        def done():
            got = self.copy_log() or ""
            added = got[len(before):] if got.startswith(before) else got
            return next((line for line in added.splitlines() if line.startswith("Проверено ")), None)
        found = wait_for(done, self.args.timeout, 0.5)
        self.shot("checked")
        self.summary["checked"] = found
        self.summary["log"] = self.copy_log() or ""
        self.stage("checked", line=found)
        if not found:
            self.fail("no «Проверено …» line in the launcher's log")

    def support_text(self):
        """The support text through "Скопировать журнал": what the launcher puts on the clipboard."""
        L = self.launcher
        L.click(COPY_SUPPORT)
        L.park_pointer()
        text = wait_for(lambda: (lambda t: t if t and "журнал для поддержки" in t else None)(self.x.clipboard()), 20, 0.5)
        self.shot("support-copied")
        self.summary["support_text"] = text
        self.stage("support text", chars=len(text or ""))
        if not text:
            self.fail("no support text on the clipboard")

    def walk(self):
        self.find_launcher()
        if self.args.check_files:
            self.check_files()
            return
        if self.args.support_only:
            wait_for(lambda: self.on_play_screen(), 30, 0.2)
            time.sleep(1.0)
            self.shot("restarted")
            self.support_text()
            return
        self.summary["first_start_screen"] = self.first_start()
        if self.args.sign_out_first:
            self.sign_out()
        if not self.on_play_screen():
            self.sign_in()
        before = self.copy_log() or ""
        self.play()
        self.report(before)
        if self.args.support:
            self.support_text()


def arguments(argv=None):
    """The walk's options from `argv` (the command line when None), with the defaults filled in:
    also for a program that drives a walk of its own (the play-memory benchmark)."""
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shots", default="", help="folder for the screenshots of each stage")
    ap.add_argument("--summary", default="", help="where the summary (JSON) goes")
    ap.add_argument("--user", default="demo")
    ap.add_argument("--password", default="demo")
    ap.add_argument("--first-start", action="store_true", help="the first-start screen must come up")
    ap.add_argument("--sign-out-first", action="store_true", help="sign out before signing in")
    ap.add_argument("--check-files", action="store_true",
                    help="only press «Проверить файлы» in the settings and wait for its last log line")
    ap.add_argument("--keep", type=float, default=32.0,
                    help="seconds the game runs before its window is closed (the launcher counts a game "
                         "that ends within 30 s as a failed start)")
    ap.add_argument("--timeout", type=float, default=180.0, help="the longest wait for one stage")
    ap.add_argument("--report", dest="reports", action="append",
                    default=None, help="a text that counts as the end-of-game report (repeatable)")
    ap.add_argument("--no-window", action="store_true", help="the game fails before its window opens")
    ap.add_argument("--stop-after", type=float, default=None,
                    help="seconds after the game's window came up to start the launcher again and press Завершить")
    ap.add_argument("--launcher-again", default="", help="the launcher to start again for --stop-after")
    ap.add_argument("--support", action="store_true", help="after the report, copy the support text (summary: support_text)")
    ap.add_argument("--support-only", action="store_true",
                    help="only find the launcher and copy its support text (after a restart)")
    args = ap.parse_args(argv)
    if not args.reports:
        args.reports = ["Игра закрыта", "Игра закрылась сразу", "Игра завершилась с ошибкой", "Игра остановлена"]
    return args


def main():
    args = arguments()
    if not os.environ.get("DISPLAY"):
        log("no DISPLAY")
        return 2

    walk = Walk(args)
    status = 0
    try:
        walk.walk()
        walk.summary["ok"] = True
    except Exception as e:  # every failure ends up in the summary
        log("failed:", e)
        walk.summary["ok"] = False
        walk.summary["error"] = str(e)
        status = 1
    if args.summary:
        with open(args.summary, "w", encoding="utf-8") as f:
            json.dump(walk.summary, f, ensure_ascii=False, indent=2)
    walk.x.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
