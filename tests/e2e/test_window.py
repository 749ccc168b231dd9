"""End-to-end: the real launcher window under Xvfb, driven through WebKitWebDriver."""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import (ARTIFACTS, RUN_HOME, SHIPPED_LAUNCHER, LauncherSession, LoopbackServer,
                     WebDriverError, save_screen, screenshot_on_failure, wait_for, window_area,
                     window_property, x_input, x_windows)

FRAME_PROBE = os.environ.get("VELMORA_FRAME_PROBE", "")


def counting_server():
    """A web server on the loopback whose only use is to count the requests it gets."""
    return LoopbackServer(lambda handler: LoopbackServer.send(
        handler, 200, b"<html><body>outside</body></html>", "text/html"))


class WindowTest(unittest.TestCase):
    def setUp(self):
        try:
            self.launcher = LauncherSession()
        except BaseException:
            print("screenshot:", save_screen(f"FAILED-{self._testMethodName}-start"))
            raise
        self.addCleanup(self.launcher.close)

    @screenshot_on_failure
    def test_window_is_960_by_680_undecorated_and_shows_the_frame(self):
        self.assertEqual(self.launcher.window_rect()["width"], 960)
        self.assertEqual(self.launcher.window_rect()["height"], 680)
        self.assertEqual(self.launcher.execute("return [innerWidth, innerHeight]"), [960, 680])
        self.assertEqual(self.launcher.call("window.is_decorated"), {"ok": False})
        self.assertEqual(self.launcher.call("window.is_resizable"), {"ok": False})
        if shutil.which("xprop"):
            hints = subprocess.run(["xprop", "-name", "Velmora Launcher", "_MOTIF_WM_HINTS"],
                                   capture_output=True, text=True).stdout
            # flags = decorations given, decorations = none
            self.assertIn("= 0x2, 0x0", hints)

        frame = self.launcher.execute("""
            const box = (css) => { const r = document.querySelector(css).getBoundingClientRect();
                                   return [Math.round(r.width), Math.round(r.height)]; };
            const logo = document.querySelector('.titlebar-logo');
            return { title: document.title, bar: box('.titlebar'), links: box('[data-region=links]'),
                     news: box('[data-region=news]'), logoLoaded: logo.complete && logo.naturalWidth > 0,
                     logoAlt: logo.alt, buttons: [...document.querySelectorAll('.titlebar button')]
                       .map((b) => b.getAttribute('aria-label')),
                     art: getComputedStyle(document.getElementById('root')).backgroundImage };""")
        self.assertEqual(frame["title"], "Velmora Launcher")
        self.assertEqual(frame["bar"], [960, 40])
        self.assertEqual(frame["links"][0], 280)
        self.assertEqual(frame["news"][0], 592)
        self.assertTrue(frame["logoLoaded"])
        self.assertEqual(frame["logoAlt"], "Velmora")
        self.assertEqual(frame["buttons"], ["Settings", "Close"])
        self.assertIn("window_bg-Dtp9ho2b.jpg", frame["art"])
        art_loaded = self.launcher.execute_async("""
            const done = arguments[0]; const img = new Image();
            img.onload = () => done([img.naturalWidth, img.naturalHeight]); img.onerror = () => done(null);
            img.src = '/assets/window_bg-Dtp9ho2b.jpg';""")
        self.assertEqual(art_loaded, [1920, 1047])
        # Docks match the window's class with the desktop entry's StartupWMClass.
        self.assertEqual(window_property("WM_CLASS"),
                         'WM_CLASS(STRING) = "com.velmora.launcher", "com.velmora.launcher"')
        # The font ships with the page: every weight loads with no request to anyone else.
        fonts = self.launcher.execute_async("""
            const done = arguments[0];
            Promise.all(['300', '500', '700'].map((w) => document.fonts.load(`${w} 16px Outfit`)))
              .then(() => done({
                loaded: [...document.fonts].filter((f) => f.family.replace(/['"]/g, '') === 'Outfit'
                  && f.status === 'loaded').map((f) => f.weight).sort(),
                body: getComputedStyle(document.body).fontFamily,
                elsewhere: performance.getEntriesByType('resource').map((e) => e.name)
                  .filter((url) => !url.startsWith('velmora://localhost/')) }));""")
        self.assertEqual(sorted(set(fonts["loaded"])), ["300", "500", "700"])
        self.assertTrue(fonts["body"].startswith("Outfit"), fonts["body"])
        self.assertEqual(fonts["elsewhere"], [])
        save_screen("window")

    @screenshot_on_failure
    def test_commands_answer_from_the_page(self):
        self.assertEqual(self.launcher.call("get_config", {"key": "CLIENTS"}), {"ok": {"OpenGL": "velm"}})
        self.assertEqual(self.launcher.call("get_config", {"key": "clients"}),
                         {"error": "Config key 'clients' not set for platform 'linux'"})
        self.assertEqual(self.launcher.call("GET_CONFIG", {"key": "CLIENTS"}),
                         {"error": "Unknown command: GET_CONFIG"})
        # Dragging needs a mouse button held down over the page.
        self.assertIn("no mouse button is held down", self.launcher.call("window.start_dragging")["error"])
        # The opener's scope refuses a file address before anything is opened.
        refused = self.launcher.call("opener.open_url", {"url": "file:///etc/passwd"})
        self.assertIn("not allowed", refused["error"])

    @screenshot_on_failure
    def test_outside_navigation_and_frames_are_refused(self):
        server = counting_server()
        self.addCleanup(server.close)
        self.launcher.execute("setTimeout(() => { location.href = arguments[0] + '/page'; }, 0)", server.url)
        self.launcher.execute("""
            window.__blocked = [];
            document.addEventListener('securitypolicyviolation',
              (e) => window.__blocked.push([e.effectiveDirective, e.blockedURI]));
            const outside = document.createElement('iframe'); outside.id = 'outside';
            outside.src = arguments[0] + '/frame'; document.body.appendChild(outside);
            const own = document.createElement('iframe'); own.id = 'own';
            own.src = '/index.html'; document.body.appendChild(own);""", server.url)
        # Each refusal is seen where it happens: the window's policy tells standard error, the
        # page's frame-forbidding policy tells the page. Only then could a request have been made.
        wait_for(lambda: f"launcher: refused navigation to {server.url}/page"
                 in self.launcher.stderr().splitlines(), 10, "the outside page to be refused")
        wait_for(lambda: len(self.launcher.execute("return window.__blocked")) == 2, 10,
                 "both frames to be refused")
        self.assertEqual(sorted(self.launcher.execute("return window.__blocked")),
                         sorted([["frame-src", server.url], ["frame-src", "velmora://localhost/index.html"]]))
        self.assertEqual(server.requests, [])
        self.assertEqual(self.launcher.url(), "velmora://localhost/index.html")
        # Even our own page stays out of a frame.
        own_frame = self.launcher.execute(
            "const f = document.getElementById('own');"
            "try { return f.contentDocument ? f.contentDocument.querySelectorAll('#root').length : -1 }"
            "catch (e) { return -2 }")
        self.assertLessEqual(own_frame, 0)
        self.assertEqual(self.launcher.call("get_config", {"key": "CLIENTS"}), {"ok": {"OpenGL": "velm"}})

    @screenshot_on_failure
    def test_the_cross_closes_the_window_and_the_process_exits_0(self):
        self.assertEqual(self.launcher.click_to_close("button[aria-label=Close]"), 0)

    @screenshot_on_failure
    def test_settings_file_is_written_100ms_after_a_set(self):
        path = self.launcher.settings_file()
        self.assertEqual(self.launcher.call("store.load", {"path": "settings.json"}), {"ok": "settings.json"})
        self.assertFalse(os.path.exists(path), "opening a store must not write it")
        sent = time.monotonic()
        self.assertEqual(self.launcher.call("store.set", {"path": "settings.json", "key": "autoPlay",
                                                          "value": True}), {"ok": None})
        wait_for(lambda: os.path.exists(path), 5, "settings.json")
        appeared = time.monotonic() - sent
        self.assertGreaterEqual(appeared, 0.1)
        self.assertLess(appeared, 1.0)
        with open(path) as f:
            self.assertEqual(f.read(), '{\n  "autoPlay": true\n}')

    @screenshot_on_failure
    def test_open_stores_are_saved_at_exit(self):
        cases = [
            ([], "{}"),  # opened, never set: an empty object
            ([("autoPlay", True)], '{\n  "autoPlay": true\n}'),  # closed within the 100 ms
        ]
        for index, (sets, expected) in enumerate(cases):
            with self.subTest(sets=sets):
                if index > 0:
                    self.launcher = LauncherSession()
                    self.addCleanup(self.launcher.close)
                self.launcher.call("store.load", {"path": "settings.json"})
                for key, value in sets:
                    self.launcher.call("store.set", {"path": "settings.json", "key": key, "value": value})
                self.assertEqual(self.launcher.click_to_close(".titlebar-close"), 0)
                with open(self.launcher.settings_file()) as f:
                    self.assertEqual(f.read(), expected)

    @screenshot_on_failure
    def test_no_menu_and_no_reload(self):
        self.launcher.execute("window.__stillHere = true; window.__menus = 0;"
                              "addEventListener('contextmenu', () => { window.__menus += 1; });")
        before = x_windows()
        # A right click on empty page space: WebKit's own menu would offer Back, Forward, Stop and
        # Reload.
        window = window_area()
        news = self.launcher.execute(
            "const r = document.querySelector('[data-region=news]').getBoundingClientRect();"
            "return [r.left, r.top];")
        x_input("mousemove", window["x"] + news[0] + 10, window["y"] + news[1] + 60, "click", "3")
        # The page has seen the click, so its request for a menu reached the window before this
        # script's answer did; a menu would be mapped by now.
        wait_for(lambda: self.launcher.execute("return window.__menus") == 1, 10, "the right click")
        popups = [w for w in x_windows() if w[1] and w not in before]
        save_screen("right-click", popups=True)
        self.assertEqual(popups, [], "a menu opened")
        # The keys browsers reload with, pressed over the page.
        self.launcher.execute("window.__keys = [];"
                              "addEventListener('keydown', (e) => window.__keys.push(e.key));")
        x_input("key", "F5", "ctrl+r", "ctrl+shift+r")
        wait_for(lambda: len(self.launcher.execute("return window.__keys")) >= 6, 10, "the keys")
        self.assertEqual(self.launcher.execute("return window.__keys"),
                         ["F5", "Control", "r", "Control", "Shift", "R"])

        # Every way the page's own script could load it again, one at a time.
        def refused():
            return [line for line in self.launcher.stderr().splitlines()
                    if line.startswith("launcher: refused reload of ")]

        page = "velmora://localhost/index.html"
        for script, target in (("location.reload()", page), ("history.go(0)", page),
                               ("location.href = location.href", page),
                               ("location.assign('/')", "velmora://localhost/"),
                               ("const f = document.createElement('form'); f.action = '/index.html';"
                                "document.body.append(f); f.submit()", page + "?")):
            before = len(refused())
            self.launcher.execute(f"setTimeout(() => {{ {script}; }}, 0)")
            wait_for(lambda: len(refused()) > before, 10, f"{script} to be refused")
            self.assertEqual(refused()[before:], [f"launcher: refused reload of {target}"], script)
        # A move within the page stays allowed.
        moved = self.launcher.execute_async(
            "const done = arguments[0];"
            "addEventListener('hashchange', () => done(location.href), { once: true });"
            "location.hash = 'news';")
        self.assertEqual(moved, page + "#news")
        # The keys asked for nothing: every refusal above is a script's.
        self.assertEqual(len(refused()), 5)
        self.assertTrue(self.launcher.execute("return window.__stillHere === true"))
        self.assertEqual(self.launcher.call("get_config", {"key": "CLIENTS"}), {"ok": {"OpenGL": "velm"}})

    @screenshot_on_failure
    def test_console_lines_reach_standard_error(self):
        self.launcher.execute("console.warn('Game launch blocked: pending update');"
                              "console.error('Failed to start game:', 'PENDING_UPDATE: two\\nlines');"
                              "console.log('state', { phase: 'hdmap' }, new Error('boom'));")
        expected = ["page: Game launch blocked: pending update",
                    "page: Failed to start game: PENDING_UPDATE: two\\nlines",
                    'page: state {"phase":"hdmap"} Error: boom']
        wait_for(lambda: all(line in self.launcher.stderr().splitlines() for line in expected), 10,
                 f"the lines on standard error, got {self.launcher.stderr()!r}")

    @screenshot_on_failure
    def test_a_frame_cannot_reach_the_bridge(self):
        # An empty frame is of the page's own origin and shares its document's trust; it must still
        # not reach the native side, neither through a handler of its own nor through the page.
        reached = self.launcher.execute_async("""
            const done = arguments[0];
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            const inside = frame.contentWindow;
            const handler = inside.webkit?.messageHandlers?.velmora;
            const direct = handler
              ? handler.postMessage(JSON.stringify({ cmd: 'get_config', args: { key: 'CLIENTS' } }))
              : Promise.resolve('no handler');
            inside.addEventListener('message', (event) => {
              if (event.data?.velmora === 'reply') direct.then((d) => done([d, event.data.text]));
            });
            inside.eval(`parent.postMessage({ velmora: 'call', id: 1,
              text: JSON.stringify({ cmd: 'get_config', args: { key: 'CLIENTS' } }) }, '*')`);""")
        self.assertEqual(reached, ["no handler",
                                   '{"error":"bridge calls are accepted from the page only"}'])
        self.assertEqual(self.launcher.call("get_config", {"key": "CLIENTS"}), {"ok": {"OpenGL": "velm"}})

    @screenshot_on_failure
    def test_a_restart_keeps_the_window_class_and_leaves_automation_behind(self):
        first = self.launcher.window_rect()
        self.assertEqual(first["width"], 960)
        with open(self.launcher.pid_file) as f:
            old_pid = int(f.read())
        try:
            self.launcher.call("process.restart")
        except WebDriverError:
            pass  # the page went away with the process
        self.assertEqual(self.launcher.exit_status(), 0)

        def new_window():
            pid = window_property("_NET_WM_PID").rpartition(" = ")[2]
            return pid.isdigit() and int(pid) != old_pid and int(pid)

        pid = wait_for(new_window, 30, "the restarted launcher's window")
        self.addCleanup(FirstFrameTest.end, pid)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read().split(b"\0")[1:]
        self.assertNotIn(b"--automation", arguments)
        self.assertEqual(window_property("WM_CLASS"),
                         'WM_CLASS(STRING) = "com.velmora.launcher", "com.velmora.launcher"')


class ShippedProgramTest(unittest.TestCase):
    @screenshot_on_failure
    def test_the_shipped_program_cannot_be_driven(self):
        # The test program is driven about a second after it starts; ten times that is ample.
        with self.assertRaises((WebDriverError, OSError)):
            LauncherSession(launcher=SHIPPED_LAUNCHER, session_timeout=10).close()


class FirstFrameTest(unittest.TestCase):
    """The shipped program as a player starts it: no WebDriver and no test-only switch, so the
    web view runs with the settings it ships with."""

    def test_the_window_shows_no_black_frame_before_the_page(self):
        home = tempfile.mkdtemp(prefix="first-frame-", dir=RUN_HOME)
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(ARTIFACTS, exist_ok=True)
        frame = os.path.join(ARTIFACTS, "first-frame.ppm")
        env = dict(os.environ, HOME=RUN_HOME, XDG_DATA_HOME=os.path.join(home, "data"))
        # Files, not pipes: the launcher outlives the probe and keeps what it inherited open.
        with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
            status = subprocess.run([FRAME_PROBE, "first-frame", frame, "60", "--", SHIPPED_LAUNCHER],
                                    env=env, stdout=out, stderr=err, timeout=120).returncode
            out.seek(0)
            err.seek(0)
            report, errors = out.read(), err.read()
        self.assertEqual(status, 0, errors)
        seen = {key: float(value) for key, value in
                (field.split("=") for field in report.split())}
        self.addCleanup(self.end, int(seen["pid"]))
        subprocess.run(["convert", frame, frame.replace(".ppm", ".png")], check=False)
        # The frame the X server shows as the window maps: the page's background colour, drawn
        # before the program has painted anything, not black.
        self.assertEqual(seen["first_black"], 0, f"{frame}: {report}")
        self.assertGreater(seen["logo_ms"], 0, "the page's logo never showed")
        self.assertEqual(seen["black_frames"], 0, "a black frame showed before the page")

    @staticmethod
    def end(pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return

        def gone():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "Z"  # nobody reaps it
            except FileNotFoundError:
                return True

        wait_for(gone, 10, "the launcher to exit")


if __name__ == "__main__":
    unittest.main()
