"""End-to-end: the page as a keyboard and screen-reader user meets it, in the real window.
axe-core (tests/e2e/node_modules, from scripts/install-deps.sh) is injected through WebDriver
and run at WCAG 2.1 AA in each state of the panel and with the settings dialog open; the focus
trap, Escape and the way back to the gear are driven with real key presses from the X server."""
import json
import os
import shutil
import tempfile
import unittest
import urllib.parse

from content_server import CLIENT_PROGRAM, ContentServer, publish_client
from harness import LauncherSession, save_screen, screenshot_on_failure, wait_for, x_input

HERE = os.path.dirname(os.path.abspath(__file__))
AXE = os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")
with open(os.path.join(HERE, "launcher-config.json")) as f:
    CONFIG = json.load(f)
CLIENT_BASE = urllib.parse.urlsplit(CONFIG["S3_CDN_URL"]["linux"])
CLIENT_PROGRAM_NAME = CONFIG["CLIENTS"]["linux"]["OpenGL"]

RUN_AXE = """
    const done = arguments[arguments.length - 1];
    axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } })
      .then((r) => done(JSON.stringify(r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target) })))),
            (e) => done(JSON.stringify([{ id: 'axe failed', nodes: [String(e)] }])));"""

STATE = "return document.querySelector('.download-panel').dataset.state"
# What has the focus, in words a test can compare.
FOCUSED = """
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return el.getAttribute('aria-label') || el.dataset.key || el.textContent.trim() || el.className;"""


@unittest.skipUnless(os.path.exists(AXE), "axe-core is not installed (scripts/install-deps.sh)")
class AccessibilityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="velmora-e2e-a11y-")
        cls.server = ContentServer(CLIENT_BASE.port, cls.root)
        data = os.urandom(2 * 1024 * 1024)
        publish_client(os.path.join(cls.root, CLIENT_BASE.path.lstrip("/")), 1,
                       {CLIENT_PROGRAM_NAME: CLIENT_PROGRAM, "data/world.dat": data},
                       executables={CLIENT_PROGRAM_NAME})
        with open(AXE) as f:
            cls.axe_source = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        shutil.rmtree(cls.root, True)

    def setUp(self):
        self.server.failures.clear()
        self.server.hold = None

    def open_launcher(self):
        self.launcher = LauncherSession()
        self.addCleanup(self.launcher.close)
        return self.launcher

    def violations(self, name):
        self.launcher.execute(self.axe_source)
        found = json.loads(self.launcher.execute_async(RUN_AXE))
        self.launcher.wait_for_paint()
        save_screen(f"a11y-{name}")
        return found

    def wait_for_state(self, state):
        wait_for(lambda: self.launcher.execute(STATE) == state, 60, f"the panel to show {state!r}")

    @screenshot_on_failure
    def test_no_violations_while_downloading_paused_and_complete(self):
        hold = self.server.hold_file(f"{CLIENT_BASE.path}/client-1.zip", after=1024 * 1024)
        launcher = self.open_launcher()
        self.assertTrue(hold.reached.wait(60))
        wait_for(lambda: launcher.execute(STATE) == "downloading"
                 and launcher.execute("return document.querySelector('.progress-text').textContent") != "0.0%",
                 30, "progress to show")
        self.assertEqual(self.violations("downloading"), [])
        bar = launcher.execute("const b = document.querySelector('[role=progressbar].progress-track');"
                               "return [b.getAttribute('aria-valuenow'), b.getAttribute('aria-valuetext')]")
        self.assertGreater(float(bar[0]), 0)
        self.assertRegex(bar[1], r"^\d+\.\d%, ")

        launcher.click(launcher.find(".download-pause"))
        # A call of our own after the page's: answered, both have reached the native side.
        self.assertEqual(launcher.call("pause_download"), {"ok": None})
        hold.released.set()
        wait_for(lambda: launcher.execute("return document.querySelector('.progress-rate').textContent") == "Paused",
                 30, "Paused")
        self.assertEqual(self.violations("paused"), [])
        launcher.click(launcher.find(".download-resume"))
        self.wait_for_state("complete")
        self.assertEqual(self.violations("complete"), [])

    @screenshot_on_failure
    def test_no_violations_in_the_error_state_and_the_error_reads_whole_from_the_keyboard(self):
        self.server.failures[f"{CLIENT_BASE.path}/manifest.json"] = 404
        launcher = self.open_launcher()
        self.wait_for_state("error")
        self.assertEqual(self.violations("error"), [])
        launcher.execute("document.querySelector('.download-error').focus()")
        unfolded = launcher.execute("const e = document.querySelector('.download-error');"
                                    "return getComputedStyle(e).whiteSpace")
        self.assertEqual(unfolded, "normal")

    @screenshot_on_failure
    def test_settings_dialog_holds_focus_closes_on_escape_and_gives_it_back(self):
        launcher = self.open_launcher()
        self.wait_for_state("complete")
        launcher.execute("document.querySelector('.titlebar-settings').focus()")
        x_input("key", "Return")
        wait_for(lambda: launcher.execute(FOCUSED) == "Close settings", 10, "focus on the dialog's first control")
        self.assertEqual(self.violations("settings"), [])
        # Round the dialog's controls and back to the first: never out to the page behind it.
        # (The X server's key presses reach the page on their own time: each step is awaited.)
        for expected in ["autoPlay", "closeOnLaunch", "downloadSpeedLimit", "Repair", "Close settings",
                         "autoPlay", "closeOnLaunch"]:
            x_input("key", "Tab")
            wait_for(lambda: launcher.execute(FOCUSED) == expected, 5, f"Tab to reach {expected}")
        for expected in ["autoPlay", "Close settings", "Repair"]:
            x_input("key", "shift+Tab")
            wait_for(lambda: launcher.execute(FOCUSED) == expected, 5, f"Shift+Tab to reach {expected}")
        self.assertTrue(launcher.execute("return document.querySelector('.main-grid').inert"))

        x_input("key", "Escape")
        wait_for(lambda: not launcher.execute("return document.querySelector('.settings-layer').hasAttribute('data-open')"),
                 10, "the dialog to close")
        self.assertEqual(launcher.execute(FOCUSED), "Settings")
        self.assertFalse(launcher.execute("return document.querySelector('.main-grid').inert"))

    @screenshot_on_failure
    def test_ctrl_plus_zooms_to_200_percent_without_covering_the_links(self):
        launcher = self.open_launcher()
        self.wait_for_state("complete")
        x_input("key", *["ctrl+plus"] * 6)
        wait_for(lambda: launcher.execute("return document.documentElement.style.zoom") == "2", 10, "200 % zoom")
        layout = launcher.execute("""
            const box = (css) => document.querySelector(css).getBoundingClientRect();
            const links = [...document.querySelectorAll('.grid-links button')].map((b) => b.getBoundingClientRect());
            return { linksBottom: Math.max(...links.map((r) => r.bottom)), panelTop: box('.download-panel').top,
                     newsHeight: box('.news-panel').height, newsWidth: box('.news-panel').width };""")
        self.assertLessEqual(layout["linksBottom"], layout["panelTop"], layout)
        self.assertGreater(layout["newsHeight"], 100, layout)
        self.assertGreater(layout["newsWidth"], 100, layout)
        save_screen("a11y-zoom-200")
        x_input("key", "ctrl+0")
        wait_for(lambda: launcher.execute("return document.documentElement.style.zoom") == "", 10, "100 % again")

    @screenshot_on_failure
    def test_reduced_motion_stops_the_shimmer_and_the_pulse(self):
        hold = self.server.hold_file(f"{CLIENT_BASE.path}/client-1.zip", after=1024 * 1024)
        launcher = self.open_launcher()
        self.assertTrue(hold.reached.wait(60))
        wait_for(lambda: launcher.execute(STATE) == "downloading", 30, "the download")
        animations = ("return [...document.querySelectorAll('.progress-shimmer, .progress-text')]"
                      ".map((e) => getComputedStyle(e).animationName)")
        self.assertEqual(launcher.execute(animations), ["progress-shimmer", "progress-pulse"])
        # The style sheet's own rule for the media query, switched on as the system would.
        launcher.execute("""
            for (const sheet of document.styleSheets) for (const rule of sheet.cssRules) {
              if (rule.conditionText === '(prefers-reduced-motion: reduce)') {
                sheet.insertRule(rule.cssRules[0].cssText, sheet.cssRules.length);
                return;
              }
            }
            throw new Error('no reduced-motion rule');""")
        self.assertEqual(launcher.execute(animations), ["none", "none"])
        hold.released.set()


if __name__ == "__main__":
    unittest.main()
