"""Drives the real launcher through WebKitWebDriver (W3C WebDriver over HTTP, stdlib only).

Each LauncherSession starts WebKitWebDriver and, through it, the launcher with its test-only
"--automation" flag, in a private XDG_DATA_HOME/HOME. The launcher runs under run_launcher.sh,
which records its process id and exit status.
"""
import atexit
import functools
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
LAUNCHER = os.environ.get("VELMORA_LAUNCHER", "")
# The program a player gets, without the test program's switches.
SHIPPED_LAUNCHER = os.environ.get("VELMORA_SHIPPED_LAUNCHER", "")
ARTIFACTS = os.environ.get("VELMORA_E2E_ARTIFACTS", os.path.join(tempfile.gettempdir(), "velmora-e2e"))

# One HOME for the whole run. Desktop helpers that the first launcher brings up (the D-Bus and
# accessibility buses autolaunched on the X display) keep paths under it, and WebKit's sandbox
# refuses to start when a path it must bind has gone.
RUN_HOME = tempfile.mkdtemp(prefix="velmora-e2e-home-")
atexit.register(shutil.rmtree, RUN_HOME, True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.005)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


class LoopbackServer:
    """An HTTP server on a loopback address for the page to reach. Each GET is recorded (path and
    Origin header) and then handed to `answer(handler)`, which sends the whole response."""

    def __init__(self, answer, host="127.0.0.1"):
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.requests.append({"path": self.path, "origin": self.headers.get("Origin")})
                answer(self)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((host, 0), Handler)
        self.url = f"http://{host}:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    @staticmethod
    def send(handler, status, body, content_type, headers=None):
        handler.send_response(status)
        handler.send_header("Content-Type", content_type)
        handler.send_header("Content-Length", str(len(body)))
        for name, value in (headers or {}).items():
            handler.send_header(name, value)
        handler.end_headers()
        handler.wfile.write(body)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class WebDriverError(Exception):
    pass


class LauncherSession:
    def __init__(self, launcher=None, extra_env=None, before_start=None, home=None,
                 session_timeout=30):
        """`launcher` replaces the program under test; `extra_env` adds to its environment;
        `before_start(session)` runs once the session's folders are named, before the launcher
        starts. `home` starts the launcher again in the folders of an earlier session, whose
        data it finds as that one's launcher left it; that session removes them.
        `session_timeout` bounds the wait for WebDriver to take control of the program."""
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="session-", dir=RUN_HOME)
        self.data_home = os.path.join(self.home, "data")
        self.pid_file = os.path.join(self.home, "launcher.pid")
        self.exit_file = os.path.join(self.home, "launcher.exit")
        self.stderr_file = os.path.join(self.home, "launcher.stderr")
        for path in (self.pid_file, self.exit_file, self.stderr_file):
            if not self.own_home and os.path.exists(path):
                os.remove(path)
        self.port = free_port()
        env = dict(os.environ, HOME=RUN_HOME, XDG_DATA_HOME=self.data_home,
                   VELMORA_LAUNCHER=launcher or LAUNCHER, VELMORA_PID_FILE=self.pid_file,
                   VELMORA_EXIT_FILE=self.exit_file, VELMORA_STDERR_FILE=self.stderr_file)
        env.update(extra_env or {})
        if before_start:
            before_start(self)
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env)
        self.session = None
        try:
            wait_for(self._driver_listening, 10, "WebKitWebDriver to listen")
            caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                "binary": os.path.join(HERE, "run_launcher.sh"), "args": ["--automation"]}}}}
            self.session = self._request("POST", "/session", caps, session_timeout)["sessionId"]
            wait_for(lambda: self.execute("return document.readyState") == "complete", 10,
                     "the page to load")
        except Exception:
            self.close()
            raise

    # -- plumbing -------------------------------------------------------------------------
    def _driver_listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.2).close()
            return True
        except OSError:
            return False

    def _request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def _s(self, path):
        return f"/session/{self.session}{path}"

    # -- WebDriver commands ---------------------------------------------------------------
    def execute(self, script, *args):
        return self._request("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._request("POST", self._s("/execute/async"), {"script": script, "args": list(args)})

    def window_rect(self):
        return self._request("GET", self._s("/window/rect"))

    def url(self):
        return self._request("GET", self._s("/url"))

    def find(self, css):
        found = self._request("POST", self._s("/element"), {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def click(self, element):
        return self._request("POST", self._s(f"/element/{element}/click"), {})

    def type(self, element, text):
        """Sends `text` as key presses to the element (WebDriver's key codes for special keys,
        e.g. "\\ue003" for Backspace, "\\ue004" for Tab)."""
        return self._request("POST", self._s(f"/element/{element}/value"), {"text": text})

    def hover(self, element):
        """Moves the mouse pointer to the centre of the element."""
        origin = {"element-6066-11e4-a52e-4f735466cecf": element}
        move = {"type": "pointerMove", "duration": 0, "origin": origin, "x": 0, "y": 0}
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [move]}
        return self._request("POST", self._s("/actions"), {"actions": [pointer]})

    def click_to_close(self, css):
        """Clicks an element that closes the window. The window (and with it the session) may
        vanish before WebDriver can answer the click, which is then no failure."""
        element = self.find(css)
        try:
            self.click(element)
        except WebDriverError:
            pass
        return self.exit_status()

    def wait_for_paint(self):
        """Returns once running style transitions have ended and two more frames were drawn,
        so a picture taken from the X server shows what the page now holds."""
        self.execute_async(
            "const done = arguments[0];"
            "const frame = () => new Promise((r) => requestAnimationFrame(() => r()));"
            "Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition)"
            "  .map((a) => a.finished.catch(() => null)))"
            "  .then(frame).then(frame).then(() => done(true));")

    # -- the page's bridge ----------------------------------------------------------------
    def call(self, cmd, args=None):
        """Calls the native side from inside the page, the way the page does (a message to its
        own window, answered by the native relay); returns the decoded reply object."""
        reply = self.execute_async(
            "const [cmd, args, done] = arguments;"
            "const id = `webdriver-${Math.random()}`;"
            "window.addEventListener('message', function answered(event) {"
            "  if (event.source !== window || event.data?.velmora !== 'reply' || event.data.id !== id) return;"
            "  window.removeEventListener('message', answered);"
            "  done(event.data.text);"
            "});"
            "window.postMessage({ velmora: 'call', id, text: JSON.stringify({ cmd, args }) }, '*');",
            cmd, args or {})
        return json.loads(reply)

    def send(self, cmd, args=None):
        """Calls the native side as `call` does, without waiting for the reply (a command that
        answers when its work ends, such as "start_download")."""
        self.execute("window.postMessage({ velmora: 'call', id: `webdriver-${Math.random()}`,"
                     " text: JSON.stringify({ cmd: arguments[0], args: arguments[1] }) }, '*');",
                     cmd, args or {})

    # -- the launcher process -------------------------------------------------------------
    def exit_status(self, timeout=10):
        wait_for(lambda: os.path.exists(self.exit_file), timeout, "the launcher to exit")
        with open(self.exit_file) as f:
            return int(f.read())

    def stderr(self):
        """What the launcher has written to its standard error so far."""
        try:
            with open(self.stderr_file, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def settings_file(self):
        return os.path.join(self.data_home, "com.velmora.launcher", "settings.json")

    def close(self, keep_home=False):
        """Ends the session and the launcher; with `keep_home`, the folders stay for a later
        session to start in (a later close removes them)."""
        if self.session is not None and not os.path.exists(self.exit_file):
            try:
                self._request("DELETE", self._s(""), timeout=10)
            except (WebDriverError, OSError):
                pass
        self.session = None
        if os.path.exists(self.pid_file) and not os.path.exists(self.exit_file):
            try:
                wait_for(lambda: os.path.exists(self.exit_file), 5, "the launcher to exit")
            except AssertionError:
                with open(self.pid_file) as f:
                    pid = int(f.read())
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        if self.own_home and not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


def x_windows():
    """The top-level windows the X server shows: (id, override-redirect) for each mapped one."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    shown = []
    for line in tree.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        window = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info:
            shown.append((window, "Override Redirect State: yes" in info))
    return shown


def window_area(title="Velmora Launcher"):
    """The window's place on the screen, {"x", "y", "width", "height"}, or None when it is gone."""
    info = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True).stdout
    fields = dict(line.strip().split(": ", 1) for line in info.splitlines() if ": " in line)
    if "Width" not in fields:
        return None
    return {"x": int(fields["Absolute upper-left X"]), "y": int(fields["Absolute upper-left Y"]),
            "width": int(fields["Width"]), "height": int(fields["Height"])}


def x_input(*commands):
    """Real input from the X server (xdotool), as a person's mouse and keyboard give it: unlike
    WebDriver's own actions, it goes through the toolkit, where menus and key bindings live."""
    subprocess.run(["xdotool", *map(str, commands)], check=True)


def window_property(prop, title="Velmora Launcher"):
    """One X property of the window with that title, as xprop prints it."""
    return subprocess.run(["xprop", "-name", title, prop], capture_output=True, text=True).stdout.strip()


def save_screen(name, popups=False):
    """A picture of the launcher window taken from the X server (the whole screen when the
    window is gone). WebDriver's own screenshot command never answers on WebKitGTK 2.50 while
    hardware acceleration is off, as the launcher keeps it, so the X server takes the picture.
    With `popups`, the window's area of the screen, so a tooltip or menu over it shows too."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, f"{name}.png")
    info = subprocess.run(["xwininfo", "-name", "Velmora Launcher"], capture_output=True, text=True)
    window = next((line.split()[3] for line in info.stdout.splitlines()
                   if line.startswith("xwininfo: Window id:")), "root")
    command = ["import", "-window", window, path]
    if popups and (area := window_area()):
        crop = "{width}x{height}+{x}+{y}".format(**area)
        command = ["import", "-window", "root", "-crop", crop, "+repage", path]
    subprocess.run(command, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


def screenshot_on_failure(test):
    """Saves a screenshot named after the test whenever it fails."""
    @functools.wraps(test)
    def wrapper(self, *args, **kwargs):
        try:
            return test(self, *args, **kwargs)
        except BaseException:
            print("screenshot:", save_screen(f"FAILED-{test.__name__}"))
            raise
    return wrapper
