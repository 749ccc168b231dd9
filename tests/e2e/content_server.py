"""A content server for the end-to-end tests and a way to publish a game client on it."""
import hashlib
import http.server
import io
import json
import re
import os
import shutil
import threading
import urllib.parse
import zipfile

# The stand-in game client. A script run by path keeps its own name in the process list, which
# is how the launcher tells that the game runs. It notes where and how it was started, then
# stays up like a game until it is ended (or after a while, so none outlives a broken run).
CLIENT_PROGRAM = b"""#!/usr/bin/python3
import json, os, sys, time
marker = os.environ.get("VELM_E2E_MARKER")
if marker:
    with open(marker + ".tmp", "w") as f:
        json.dump({"pid": os.getpid(), "cwd": os.getcwd(), "argv": sys.argv[1:]}, f)
    os.replace(marker + ".tmp", marker)
time.sleep(300)
"""


class Hold:
    """Keeps one file's transfer waiting after its first bytes until released."""

    def __init__(self, path, after):
        self.path = path
        self.after = after
        self.reached = threading.Event()
        self.released = threading.Event()


class ContentServer:
    """Serves a folder on 127.0.0.1:`port` as a content server does; the "?hash=" query is
    ignored. A path can be made to answer an error status, and one file can be held."""

    def __init__(self, port, root):
        self.root = root
        self.failures = {}
        self.hold = None
        self.requests = []
        self.ranges = []  # (path, the "Range" header or None) of every request
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=outer.root, **kwargs)

            def do_GET(self):
                path = urllib.parse.urlsplit(self.path).path
                outer.requests.append(path)
                outer.ranges.append((path, self.headers.get("Range")))
                if path in outer.failures:
                    self.send_error(outer.failures[path])
                    return
                wanted = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range") or "")
                if wanted:
                    self.send_rest(path, int(wanted.group(1)))
                    return
                super().do_GET()

            def send_rest(self, path, offset):
                """A 206 with the file from `offset` on, as static hosts answer "bytes=N-"; the
                files do not change while a test runs, so "If-Range" always holds."""
                file = os.path.join(outer.root, path.lstrip("/"))
                size = os.path.getsize(file)
                self.send_response(206)
                self.send_header("Content-Length", str(size - offset))
                self.send_header("Content-Range", f"bytes {offset}-{size - 1}/{size}")
                self.send_header("Last-Modified", self.date_time_string(int(os.path.getmtime(file))))
                self.end_headers()
                with open(file, "rb") as source:
                    source.seek(offset)
                    shutil.copyfileobj(source, self.wfile)

            def copyfile(self, source, outputfile):
                hold = outer.hold
                if hold is not None and urllib.parse.urlsplit(self.path).path == hold.path:
                    outputfile.write(source.read(hold.after))
                    outputfile.flush()
                    hold.reached.set()
                    hold.released.wait(120)
                shutil.copyfileobj(source, outputfile)

            def log_message(self, *args):
                pass

        try:
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        except OSError as e:
            raise RuntimeError(f"port {port} of the test configuration is taken ({e}); "
                               "another end-to-end run may be using it") from None
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def hold_file(self, path, after):
        self.hold = Hold(path, after)
        return self.hold

    def close(self):
        if self.hold is not None:
            self.hold.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def md5(data):
    return hashlib.md5(data).hexdigest()


def publish_client(folder, version, files, executables=()):
    """Writes the client archive and its manifest into `folder`. `files` maps relative paths to
    bytes; the paths in `executables` are stored with mode 755. Returns the archive's path."""
    os.makedirs(folder, exist_ok=True)
    name = f"client-{version}.zip"
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in sorted(files.items()):
            info = zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            mode = 0o755 if path in executables else 0o644
            info.external_attr = (0o100000 | mode) << 16
            archive.writestr(info, data)
    data = buffer.getvalue()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    manifest = {
        "version": version,
        "files": {path: {"size": len(content), "hash": md5(content)} for path, content in files.items()},
        "archive": {"name": name, "size": len(data), "hash": md5(data)},
    }
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    return os.path.join(folder, name)
