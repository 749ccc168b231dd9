"""End-to-end: the download panel and the settings dialog of the real launcher, synchronising
against a local content server at the address compiled into the test launcher."""
import json
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.parse

from content_server import CLIENT_PROGRAM, ContentServer, publish_client
from harness import LauncherSession, save_screen, screenshot_on_failure, wait_for, x_windows

HERE = os.path.dirname(os.path.abspath(__file__))
# The test configuration the launcher runs with: where the content server must listen.
with open(os.path.join(HERE, "launcher-config.json")) as f:
    CONFIG = json.load(f)
CLIENT_BASE = urllib.parse.urlsplit(CONFIG["S3_CDN_URL"]["linux"])
CLIENT_PROGRAM_NAME = CONFIG["CLIENTS"]["linux"]["OpenGL"]

UPDATE_DOWNLOADED = "A new update has been downloaded. Close the game to finish the update."
GAME_RUNNING = "The game is still running! You must close it before the update can be applied."

# What the panel shows, as rendered: elements hidden by style do not count.
READ_PANEL = """
    const panel = document.querySelector('.download-panel');
    if (!panel) return null;
    const shown = (el) => el !== null && el.offsetParent !== null;
    const caption = panel.querySelector('.progress-rate');
    const amount = panel.querySelector('.progress-amount');
    const error = panel.querySelector('.download-error');
    return {
      state: panel.dataset.state,
      percent: panel.querySelector('.progress-text').textContent,
      caption: shown(caption) ? caption.textContent : null,
      amount: shown(amount) ? amount.textContent : null,
      error: shown(error) ? error.textContent : null,
      banners: [...panel.querySelectorAll('.download-banner')].filter(shown).map((b) => b.textContent),
      buttons: [...panel.querySelectorAll('.download-buttons button')].filter(shown)
        .map((b) => b.textContent + (b.disabled ? ' (disabled)' : '')),
    };"""


def client_files(version):
    """A small client: the program and data that does not compress, so the archive is big
    enough to be seen arriving."""
    data = random.Random(version).randbytes(2 * 1024 * 1024)
    return {CLIENT_PROGRAM_NAME: CLIENT_PROGRAM, "data/world.dat": data,
            "data/version.txt": f"version {version}\n".encode()}


def update_files(version):
    """A client of four 1 MB files of which version 2 changes one: an update by range, since
    the changed entry is a quarter of the archive."""
    files = {CLIENT_PROGRAM_NAME: CLIENT_PROGRAM}
    for i, name in enumerate("abcd"):
        seed = 100 + i + (10 if version == 2 and name == "c" else 0)
        files[f"data/{name}.dat"] = random.Random(seed).randbytes(1024 * 1024)
    return files


def read_json(path):
    with open(path) as f:
        return json.load(f)


def end_process(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class PanelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="velmora-e2e-content-")
        cls.marker_dirs = []
        cls.server = ContentServer(CLIENT_BASE.port, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        subprocess.run(["rm", "-rf", cls.root], check=False)
        # The run leaves nothing behind in the temporary folder.
        left = [d for d in cls.marker_dirs if os.path.exists(d)]
        if left:
            raise AssertionError(f"marker folders left behind: {left}")

    def setUp(self):
        self.server.failures.clear()
        self.server.hold = None
        self.server.requests.clear()
        self.server.ranges.clear()
        self.publish(1)
        marker_dir = tempfile.mkdtemp(prefix="velmora-e2e-marker-")
        self.addCleanup(shutil.rmtree, marker_dir, True)
        self.marker = os.path.join(marker_dir, "started.json")
        type(self).marker_dirs.append(marker_dir)
        self.launcher = None

    def publish(self, version):
        publish_client(os.path.join(self.root, CLIENT_BASE.path.lstrip("/")), version,
                       client_files(version), executables={CLIENT_PROGRAM_NAME})

    def open_launcher(self, home=None):
        """`home`: start again in the folders of an earlier launcher of this test."""
        try:
            self.launcher = LauncherSession(extra_env={"VELM_E2E_MARKER": self.marker}, home=home)
        except BaseException:
            print("screenshot:", save_screen(f"FAILED-{self._testMethodName}-start"))
            raise
        self.addCleanup(self.launcher.close)
        return self.launcher

    def install_dir(self):
        return os.path.join(self.launcher.data_home, "Velmora", "velm")

    def panel(self):
        return self.launcher.execute(READ_PANEL)

    def wait_for_state(self, state, timeout=60):
        return wait_for(lambda: (p := self.panel()) and p["state"] == state and p, timeout,
                        f"the panel to show {state!r}")

    def started_client(self, timeout=15):
        wait_for(lambda: os.path.exists(self.marker), timeout, "the game client to start")
        with open(self.marker) as f:
            started = json.load(f)
        self.addCleanup(end_process, started["pid"])
        return started

    def snapshot(self, name):
        self.launcher.wait_for_paint()
        save_screen(name)

    def archive_requests(self):
        return [p for p in self.server.requests if p.endswith(".zip")]

    @screenshot_on_failure
    def test_the_page_syncs_shows_100_percent_and_play_starts_the_client(self):
        self.open_launcher()
        shown = self.wait_for_state("complete")
        self.assertEqual(shown, {"state": "complete", "percent": "100.0%", "caption": None, "amount": None,
                                 "error": None, "banners": [], "buttons": ["Play"]})
        for path, content in client_files(1).items():
            with open(os.path.join(self.install_dir(), path), "rb") as f:
                self.assertEqual(f.read(), content, path)
        self.snapshot("panel-complete")

        clicked = time.monotonic()
        self.launcher.click(self.launcher.find(".download-play"))
        started = self.started_client()
        self.assertEqual(started["cwd"], self.install_dir())
        self.assertEqual(started["argv"], [])
        with open(f"/proc/{started['pid']}/comm") as f:
            self.assertEqual(f.read().strip(), CLIENT_PROGRAM_NAME[:15])

        # No settings file: close on launch applies, two seconds after the start; the game stays.
        self.assertEqual(self.launcher.exit_status(timeout=20), 0)
        self.assertGreaterEqual(time.monotonic() - clicked, 2.0)
        os.kill(started["pid"], 0)
        # The panel opened the settings store, so it was saved at exit.
        with open(self.launcher.settings_file()) as f:
            self.assertEqual(f.read(), "{}")

    @screenshot_on_failure
    def test_progress_while_the_archive_arrives_then_already_current(self):
        archive = f"{CLIENT_BASE.path}/client-1.zip"
        hold = self.server.hold_file(archive, after=1024 * 1024)
        self.open_launcher()
        self.assertTrue(hold.reached.wait(60), "the archive request never came")
        shown = wait_for(lambda: (p := self.panel())["state"] == "downloading" and p["percent"] != "0.0%" and p,
                         30, "progress to show")
        self.assertRegex(shown["caption"], r"^\d+(\.\d)? (B|KB|MB|GB)/s$")
        self.assertRegex(shown["amount"], r"^\d+(\.\d)? (KB|MB) of 2 MB")
        percent = float(shown["percent"].rstrip("%"))
        self.assertTrue(0 < percent < 100, shown)
        self.assertEqual((shown["banners"], shown["buttons"]), ([], ["Pause", "Play (disabled)"]))
        self.snapshot("panel-downloading")

        hold.released.set()
        self.wait_for_state("complete")
        # A second synchronisation finds everything current: straight to 100.0%.
        self.assertEqual(self.launcher.call("start_download"), {"ok": None})
        shown = self.wait_for_state("up-to-date")
        self.assertEqual((shown["percent"], shown["caption"], shown["buttons"]), ("100.0%", None, ["Play"]))
        self.assertEqual(len(self.archive_requests()), 1)
        self.snapshot("panel-up-to-date")

    @screenshot_on_failure
    def test_pause_keeps_the_bytes_and_resume_asks_for_the_rest(self):
        archive = f"{CLIENT_BASE.path}/client-1.zip"
        hold = self.server.hold_file(archive, after=1024 * 1024)
        self.open_launcher()
        self.assertTrue(hold.reached.wait(60), "the archive request never came")
        wait_for(lambda: (p := self.panel())["state"] == "downloading" and p["percent"] != "0.0%", 30,
                 "progress to show")
        self.launcher.click(self.launcher.find(".download-pause"))
        self.assertEqual(self.panel()["caption"], "Pausing...")
        # A call of our own after the page's: answered, both have reached the native side. The
        # transfer then stops at the next piece that arrives.
        self.assertEqual(self.launcher.call("pause_download"), {"ok": None})
        hold.released.set()
        shown = wait_for(lambda: (p := self.panel())["caption"] == "Paused" and p, 30, "the panel to say Paused")
        self.assertEqual((shown["state"], shown["buttons"]), ("downloading", ["Resume", "Play (disabled)"]))
        self.assertRegex(shown["amount"], r"^\d+(\.\d)? (KB|MB) of 2 MB$")
        self.snapshot("panel-paused")
        kept = os.path.getsize(os.path.join(self.launcher.data_home, "Velmora", "temp", "client-1.zip"))
        self.assertEqual(self.archive_requests(), [archive])

        self.launcher.click(self.launcher.find(".download-resume"))
        self.wait_for_state("complete")
        self.assertEqual([r for p, r in self.server.ranges if p == archive], [None, f"bytes={kept}-"])
        with open(os.path.join(self.install_dir(), "data", "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 1\n")

    @screenshot_on_failure
    def test_pause_during_an_update_by_range_keeps_what_arrived_and_resume_asks_for_the_rest(self):
        folder = os.path.join(self.root, CLIENT_BASE.path.lstrip("/"))
        publish_client(folder, 1, update_files(1), executables={CLIENT_PROGRAM_NAME}, archive_index=True)
        self.open_launcher()
        self.wait_for_state("complete")
        publish_client(folder, 2, update_files(2), executables={CLIENT_PROGRAM_NAME}, archive_index=True)
        archive = f"{CLIENT_BASE.path}/client-2.zip"
        hold = self.server.hold_file(archive, after=256 * 1024)
        self.launcher.send("start_download")
        self.assertTrue(hold.reached.wait(60), "the entries' request never came")
        wait_for(lambda: (p := self.panel())["state"] == "downloading" and p["percent"] != "0.0%", 30,
                 "progress to show")
        self.launcher.click(self.launcher.find(".download-pause"))
        self.assertEqual(self.launcher.call("pause_download"), {"ok": None})
        hold.released.set()
        shown = wait_for(lambda: (p := self.panel())["caption"] == "Paused" and p, 30, "the panel to say Paused")
        self.assertEqual((shown["state"], shown["buttons"]), ("downloading", ["Resume", "Play (disabled)"]))
        self.assertRegex(shown["amount"], r"^\d+(\.\d)? KB of 1(\.\d)? MB$")
        self.snapshot("panel-paused-update")
        asked = [r for p, r in self.server.ranges if p == archive]
        self.assertEqual(len(asked), 2, asked)  # the central directory, then the changed entry

        self.launcher.click(self.launcher.find(".download-resume"))
        self.wait_for_state("complete")
        asked = [r for p, r in self.server.ranges if p == archive]
        self.assertEqual(len(asked), 3, asked)
        # The changed entry's span less what arrived before the pause: the same end, a later start.
        (first, last), (rest_first, rest_last) = (map(int, r[len("bytes="):].split("-")) for r in asked[1:])
        self.assertEqual(rest_last, last)
        self.assertTrue(first + 60 * 1024 < rest_first <= first + 256 * 1024, asked)
        for path, content in update_files(2).items():
            with open(os.path.join(self.install_dir(), path), "rb") as f:
                self.assertEqual(f.read(), content, path)

    @screenshot_on_failure
    def test_closing_the_window_while_paused_keeps_the_bytes_and_the_next_start_resumes(self):
        archive = f"{CLIENT_BASE.path}/client-1.zip"
        hold = self.server.hold_file(archive, after=1024 * 1024)
        first = self.open_launcher()
        self.assertTrue(hold.reached.wait(60), "the archive request never came")
        wait_for(lambda: (p := self.panel())["state"] == "downloading" and p["percent"] != "0.0%", 30,
                 "progress to show")
        first.click(first.find(".download-pause"))
        self.assertEqual(first.call("pause_download"), {"ok": None})
        hold.released.set()
        wait_for(lambda: self.panel()["caption"] == "Paused", 30, "the panel to say Paused")
        temp = os.path.join(first.data_home, "Velmora", "temp")
        kept = os.path.getsize(os.path.join(temp, "client-1.zip"))
        self.assertTrue(0 < kept < os.path.getsize(os.path.join(self.root, archive.lstrip("/"))), kept)

        self.assertEqual(first.click_to_close(".titlebar-close"), 0)
        first.close(keep_home=True)
        self.assertEqual(os.path.getsize(os.path.join(temp, "client-1.zip")), kept)
        self.assertEqual(self.archive_requests(), [archive])

        # The next start goes on from the kept bytes with a range request, and completes.
        self.open_launcher(home=first.home)
        self.wait_for_state("complete")
        self.assertEqual([r for p, r in self.server.ranges if p == archive], [None, f"bytes={kept}-"])
        for path, content in client_files(1).items():
            with open(os.path.join(self.install_dir(), path), "rb") as f:
                self.assertEqual(f.read(), content, path)
        self.assertFalse(os.path.exists(temp))

    @screenshot_on_failure
    def test_the_speed_limit_set_in_the_dialog_is_stored_and_holds_the_next_transfer(self):
        launcher = self.open_launcher()
        self.wait_for_state("complete")
        launcher.click(launcher.find(".titlebar-settings"))
        toggle = launcher.find("input[data-key=downloadSpeedLimit]")
        wait_for(lambda: launcher.execute("return document.querySelector('.settings-limit-input').disabled"), 10,
                 "the dialog to read the settings")
        launcher.click(toggle)
        path = launcher.settings_file()
        wait_for(lambda: os.path.exists(path), 5, "settings.json")
        with open(path) as f:
            self.assertEqual(json.load(f), {"downloadSpeedLimit": 5})
        self.snapshot("settings-speed-limit")
        # A value typed into the field (the 5 erased, 1 typed) is stored once the field is left.
        launcher.type(launcher.find(".settings-limit-input"), "\ue003\ue003" "1" "\ue004")
        wait_for(lambda: read_json(path) == {"downloadSpeedLimit": 1}, 5, "the typed limit to be stored")
        launcher.click(launcher.find(".settings-close"))

        # The next transfer is held to 1 MB/s: the 2 MB archive takes two seconds, where the
        # loopback brings it in a few milliseconds.
        self.publish(2)
        size = os.path.getsize(os.path.join(self.root, CLIENT_BASE.path.lstrip("/"), "client-2.zip"))
        started = time.monotonic()
        self.assertEqual(launcher.call("start_download"), {"ok": None})
        self.wait_for_state("complete")
        took = time.monotonic() - started
        self.assertGreater(took, 0.8 * size / (1024 * 1024), f"{size} bytes in {took:.2f} s")
        # The command takes whole bytes per second only.
        self.assertEqual(launcher.call("set_download_speed_limit", {"bytesPerSecond": -1})["error"],
                         "Invalid argument 'bytesPerSecond' for command 'set_download_speed_limit': "
                         "expected a whole number of zero or more, got number")

    @screenshot_on_failure
    def test_an_update_waits_for_the_running_game(self):
        self.open_launcher()
        self.wait_for_state("complete")
        game = subprocess.Popen([os.path.join(self.install_dir(), CLIENT_PROGRAM_NAME)], cwd=self.install_dir(),
                                env={k: v for k, v in os.environ.items() if k != "VELM_E2E_MARKER"})
        self.addCleanup(lambda: (game.kill(), game.wait()))

        self.publish(2)
        self.assertEqual(self.launcher.call("start_download"), {"ok": None})
        shown = self.wait_for_state("pending_update")
        self.assertEqual((shown["percent"], shown["banners"], shown["buttons"]),
                         ("100.0%", [UPDATE_DOWNLOADED], ["Apply Update"]))
        self.snapshot("panel-pending-update")

        self.launcher.click(self.launcher.find(".download-apply"))
        shown = wait_for(lambda: (p := self.panel())["banners"] == [GAME_RUNNING] and p, 30, "the red banner")
        self.assertEqual((shown["state"], shown["buttons"]), ("pending_update", ["Apply Update"]))
        self.snapshot("panel-game-running")

        game.kill()
        game.wait()
        self.launcher.click(self.launcher.find(".download-apply"))
        shown = self.wait_for_state("complete")
        self.assertEqual((shown["banners"], shown["buttons"]), ([], ["Play"]))
        with open(os.path.join(self.install_dir(), "data", "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 2\n")

    @screenshot_on_failure
    def test_a_failed_sync_offers_retry_and_auto_play_starts_the_game_once_current(self):
        manifest = f"{CLIENT_BASE.path}/manifest.json"
        self.server.failures[manifest] = 404
        self.open_launcher()
        shown = self.wait_for_state("error")
        failure = "Manifest fetch failed with status: 404 Not Found"
        self.assertEqual(shown, {"state": "error", "percent": "0.0%", "caption": None, "amount": None,
                                 "error": failure, "banners": [],
                                 "buttons": ["Retry", "Play (disabled)"]})
        line = self.launcher.execute("""
            const line = document.querySelector('.download-error');
            const bar = document.querySelector('.progress-frame').getBoundingClientRect();
            const buttons = document.querySelector('.download-buttons').getBoundingClientRect();
            const box = line.getBoundingClientRect();
            return { color: getComputedStyle(line).color, title: line.title,
                     between: box.top >= bar.bottom && box.bottom <= buttons.top,
                     lines: Math.round(box.height / parseFloat(getComputedStyle(line).lineHeight)) };""")
        self.assertEqual(line, {"color": "rgb(244, 67, 54)", "title": failure, "between": True, "lines": 1})
        # The line takes room the panel already has: without it, nothing of the panel moves.
        boxes = """
            document.querySelector('.download-error').hidden = arguments[0];
            return ['.download-panel', '.progress', '.progress-frame', '.download-buttons'].map((css) => {
              const r = document.querySelector(css).getBoundingClientRect();
              return [css, r.left, r.top, r.width, r.height];
            });"""
        with_line, without_line = (self.launcher.execute(boxes, hidden) for hidden in (False, True))
        self.launcher.execute(boxes, False)
        self.assertEqual(with_line, without_line)
        self.snapshot("panel-error")
        # A text longer than the line ends in an ellipsis; the whole of it is on hover.
        long_failure = "Extraction failed: " + "No space left on device; " * 12
        self.launcher.execute("window.__velmoraReceive(JSON.stringify([{ event: 'download-complete', "
                              "payload: { success: false, errors: [arguments[0]], files_downloaded: 0 } }]))",
                              long_failure)
        clipped = self.launcher.execute(
            "const line = document.querySelector('.download-error');"
            "return [line.title, line.scrollWidth > line.clientWidth, getComputedStyle(line).textOverflow,"
            "        line.getBoundingClientRect().height < 2 * parseFloat(getComputedStyle(line).lineHeight)]")
        self.assertEqual(clipped, [long_failure, True, "ellipsis", True])
        self.snapshot("panel-error-long")
        # Hovering the line brings up the whole text.
        before = x_windows()
        self.launcher.hover(self.launcher.find(".download-error"))
        wait_for(lambda: [w for w in x_windows() if w[1] and w not in before], 10, "the tooltip")
        save_screen("panel-error-hover", popups=True)
        self.launcher.hover(self.launcher.find(".download-retry"))

        for key, value in (("autoPlay", True), ("closeOnLaunch", False)):
            self.launcher.call("store.load", {"path": "settings.json"})
            self.assertEqual(self.launcher.call("store.set", {"path": "settings.json", "key": key, "value": value}),
                             {"ok": None})
        del self.server.failures[manifest]
        self.launcher.click(self.launcher.find(".download-retry"))
        self.wait_for_state("complete")
        started = self.started_client()
        self.assertEqual(started["cwd"], self.install_dir())
        # Close on launch is off: the launcher is still there well after the two seconds.
        time.sleep(2.5)
        self.assertFalse(os.path.exists(self.launcher.exit_file))
        self.assertEqual(self.panel()["buttons"], ["Play"])

    @screenshot_on_failure
    def test_settings_switches_are_saved_and_repair_downloads_again(self):
        self.open_launcher()
        self.wait_for_state("complete")
        self.launcher.click(self.launcher.find("button[aria-label=Settings]"))
        read_dialog = """
            const layer = document.querySelector('[data-region=settings]');
            const panel = layer.querySelector('.settings-dialog');
            const r = panel.getBoundingClientRect();
            return { open: panel.offsetParent !== null, width: Math.round(r.width),
                     switches: [...panel.querySelectorAll('input[role=switch]')]
                       .map((s) => [s.dataset.key, s.checked]) };"""
        dialog = wait_for(lambda: (d := self.launcher.execute(read_dialog))["open"] and d, 10, "the dialog")
        self.assertEqual(dialog["switches"], [["autoPlay", False], ["closeOnLaunch", True],
                                              ["downloadSpeedLimit", False]])
        self.assertEqual(dialog["width"], 444)
        self.snapshot("settings-dialog")

        self.launcher.click(self.launcher.find(".settings-switch"))
        path = self.launcher.settings_file()
        wait_for(lambda: os.path.exists(path), 5, "settings.json")
        with open(path) as f:
            self.assertEqual(f.read(), '{\n  "autoPlay": true\n}')

        hold = self.server.hold_file(f"{CLIENT_BASE.path}/client-1.zip", after=1024 * 1024)
        self.launcher.click(self.launcher.find(".settings-repair-button"))
        self.assertFalse(self.launcher.execute(read_dialog)["open"])
        self.assertTrue(hold.reached.wait(60), "the repair never asked for the client again")
        self.wait_for_state("downloading")
        hold.released.set()
        shown = self.wait_for_state("complete")
        self.assertEqual(shown["percent"], "100.0%")
        with open(os.path.join(self.install_dir(), "data", "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"version 1\n")


if __name__ == "__main__":
    unittest.main()
