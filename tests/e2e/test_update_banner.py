"""End-to-end: the self-update banner of the real launcher window against a local update feed,
with a signing key made for the run and a stand-in for the package tool."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from harness import LauncherSession, LoopbackServer, save_screen, screenshot_on_failure, wait_for

FILE_CONFIG_LAUNCHER = os.environ.get("VELMORA_FILE_CONFIG_LAUNCHER", "")
CONFIG_SOURCE = os.environ.get("VELMORA_CONFIG_SOURCE", "")

BANNER = """
    const banner = document.querySelector('.update-banner');
    const message = banner.querySelector('.update-message');
    const bar = banner.querySelector('.progress-linear-bar');
    return {
      visible: getComputedStyle(banner).display !== 'none' && banner.offsetHeight > 0,
      text: message ? message.textContent : null,
      color: message ? getComputedStyle(message).color : null,
      version: banner.querySelector('.update-version')?.textContent ?? null,
      button: banner.querySelector('button')?.textContent ?? null,
      disabled: banner.querySelector('button')?.disabled ?? null,
      bar: bar ? bar.style.width : null,
      top: banner.getBoundingClientRect().top,
      titlebarBelow: document.querySelector('.titlebar').getBoundingClientRect().top >= banner.getBoundingClientRect().bottom,
    };"""


def make_key(folder, name):
    """A minisign key pair without a password; returns (public key text in base64, secret key path)."""
    public, secret = os.path.join(folder, f"{name}.pub"), os.path.join(folder, f"{name}.key")
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(public, "rb") as f:
        return base64.b64encode(f.read()).decode(), secret


def make_package(folder, version):
    """A real Debian package of the launcher's name at `version`, with an incompressible file so
    its transfer takes many pieces; returns its bytes."""
    tree = os.path.join(folder, "tree")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr/share/velmora-test"))
    with open(os.path.join(tree, "DEBIAN/control"), "w") as f:
        f.write(f"Package: velmora-launcher\nVersion: {version}\nArchitecture: all\n"
                "Maintainer: Tests <t@t.example>\nDescription: a test package\n")
    with open(os.path.join(tree, "usr/share/velmora-test/payload"), "wb") as f:
        f.write(os.urandom(300_000))
    path = os.path.join(folder, "built.deb")
    subprocess.run(["dpkg-deb", "-Znone", "--root-owner-group", "--build", tree, path],
                   check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


def sign(folder, secret, data):
    path = os.path.join(folder, "package.deb")
    with open(path, "wb") as f:
        f.write(data)
    subprocess.run(["minisign", "-S", "-s", secret, "-m", path, "-x", path + ".minisig"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return base64.b64encode(f.read()).decode()


class UpdateServer(LoopbackServer):
    """The update endpoint and the package. The package's transfer can be held after its first
    half until release(), so a test can look at the banner mid-download."""

    def __init__(self, package, signature, hold=False):
        self.package = package
        self.signature = signature
        self.held = threading.Event()
        self.released = threading.Event()
        if not hold:
            self.released.set()
        super().__init__(self.answer)

    def answer(self, handler):
        if handler.path.startswith("/velmora/launcher/"):
            feed = {"version": "v2.1.0", "notes": "Faster start", "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {"linux-x86_64": {"url": f"{self.url}/package.deb",
                                                   "signature": self.signature}}}
            self.send(handler, 200, json.dumps(feed).encode(), "application/json")
        elif handler.path == "/package.deb":
            handler.send_response(200)
            handler.send_header("Content-Type", "application/octet-stream")
            handler.send_header("Content-Length", str(len(self.package)))
            handler.end_headers()
            half = len(self.package) // 2
            handler.wfile.write(self.package[:half])
            handler.wfile.flush()
            self.held.set()
            self.released.wait(30)
            handler.wfile.write(self.package[half:])
        else:
            self.send(handler, 404, b"", "text/plain")

    def close(self):
        self.released.set()
        super().close()


class UpdateBannerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velmora-update-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.package = make_package(self.folder, "2.1.0")
        self.installed = os.path.join(self.folder, "installed")
        self.installer = os.path.join(self.folder, "package-tool")
        # The stand-in package tool copies the package, then holds the installation open until
        # the test writes a line to the gate.
        self.gate = os.path.join(self.folder, "gate")
        os.mkfifo(self.gate)
        with open(self.installer, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{self.installed}.args'\n"
                    f"for last; do :; done\ncp \"$last\" '{self.installed}.part'\n"
                    f"mv '{self.installed}.part' '{self.installed}'\nread line < '{self.gate}'\n")
        os.chmod(self.installer, 0o755)

    def start(self, server, pubkey):
        with open(CONFIG_SOURCE) as f:
            config = json.load(f)
        config["updater"] = {"endpoints": [server.url + "/velmora/launcher/{{target}}/latest/latest.json"],
                             "pubkey": pubkey, "installer": self.installer}
        path = os.path.join(self.folder, "launcher-config.json")
        with open(path, "w") as f:
            json.dump(config, f)
        self.launcher = LauncherSession(launcher=FILE_CONFIG_LAUNCHER, extra_env={"VELMORA_TEST_CONFIG": path})
        self.addCleanup(self.launcher.close)

    def banner(self):
        return self.launcher.execute(BANNER)

    def wait_for_text(self, text):
        def shown():
            banner = self.banner()
            return banner if banner["text"] == text else None
        return wait_for(shown, 20, f"the banner to say {text!r}")

    @screenshot_on_failure
    def test_available_then_downloading_then_ready_installs_the_verified_package(self):
        pubkey, secret = make_key(self.folder, "release")
        server = UpdateServer(self.package, sign(self.folder, secret, self.package), hold=True)
        self.addCleanup(server.close)
        self.start(server, pubkey)

        available = self.wait_for_text("Launcher update v2.1.0 available")
        self.assertEqual([available["version"], available["button"]], ["v2.1.0", "Download"])
        self.assertEqual(available["top"], 0)
        self.assertTrue(available["visible"] and available["titlebarBelow"])
        self.assertEqual(server.requests[0]["path"], "/velmora/launcher/linux/latest/latest.json")
        self.launcher.wait_for_paint()
        save_screen("update-available")

        self.launcher.click(self.launcher.find(".update-banner button"))
        self.assertTrue(server.held.wait(20))
        halfway = self.wait_for_text("Downloading update... 50%")
        self.assertEqual([halfway["bar"], halfway["button"]], ["50%", None])
        self.launcher.wait_for_paint()
        save_screen("update-downloading")
        self.assertFalse(os.path.exists(self.installed))

        server.released.set()
        wait_for(lambda: os.path.exists(self.installed), 20, "the package tool to be run")
        installing = self.wait_for_text("Update ready!")
        # Still installing: the button waits, and the native side refuses a restart too.
        self.assertEqual([installing["button"], installing["disabled"]], ["Restart now", True])
        self.launcher.click(self.launcher.find(".update-banner button"))
        self.assertEqual(self.launcher.call("process.restart"),
                         {"error": "restart refused: the launcher update is still being installed"})
        self.launcher.wait_for_paint()
        save_screen("update-installing")
        with open(self.installed, "rb") as f:
            self.assertTrue(f.read() == self.package)

        with open(self.gate, "w") as gate:
            gate.write("go\n")
        wait_for(lambda: self.banner()["disabled"] is False, 20, "the installation to end")
        self.assertEqual(self.banner()["text"], "Update ready!")
        self.launcher.wait_for_paint()
        save_screen("update-ready")

    @screenshot_on_failure
    def test_a_package_signed_with_another_key_is_never_installed(self):
        pubkey, _ = make_key(self.folder, "release")
        _, other = make_key(self.folder, "other")
        server = UpdateServer(self.package, sign(self.folder, other, self.package))
        self.addCleanup(server.close)
        self.start(server, pubkey)

        self.wait_for_text("Launcher update v2.1.0 available")
        self.launcher.click(self.launcher.find(".update-banner button"))
        failed = self.wait_for_text("Update check failed")
        self.assertEqual(failed["color"], "rgb(244, 67, 54)")
        self.assertIsNone(failed["button"])
        self.assertEqual(self.launcher.execute(
            "return document.querySelector('.update-banner').dataset.state"), "error")
        self.launcher.wait_for_paint()
        save_screen("update-error")
        self.assertFalse(os.path.exists(self.installed + ".args"))


if __name__ == "__main__":
    unittest.main()
