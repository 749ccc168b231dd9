"""A content server for the end-to-end tests and a way to publish a game client on it."""
import hashlib
import http.server
import io
import json
import re
import os
import shutil
import sys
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
    """Keeps one file's transfer waiting after its first bytes until released: every whole
    transfer of the file, and the first ranged answer longer than `after`."""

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
                spans = re.fullmatch(r"bytes=(\d+-\d*(,\d+-\d*)*)", self.headers.get("Range") or "")
                if spans:
                    self.send_ranges(path, [tuple(span.split("-")) for span in spans.group(1).split(",")])
                    return
                super().do_GET()

            def send_ranges(self, path, spans):
                """A 206 with the ranges asked for ("bytes=N-" as static hosts answer it, "a-b",
                several as multipart/byteranges); the files do not change while a test runs, so
                "If-Range" always holds."""
                file = os.path.join(outer.root, path.lstrip("/"))
                with open(file, "rb") as source:
                    content = source.read()
                size = len(content)
                ranges = [(int(first), min(int(last) if last else size - 1, size - 1)) for first, last in spans]
                self.send_response(206)
                if len(ranges) == 1:
                    first, last = ranges[0]
                    body = content[first:last + 1]
                    self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
                else:
                    boundary = "velmora-e2e-parts"
                    body = b"".join(b"\r\n--%s\r\nContent-Type: application/octet-stream\r\n"
                                    b"Content-Range: bytes %d-%d/%d\r\n\r\n" % (boundary.encode(), first, last, size)
                                    + content[first:last + 1] for first, last in ranges)
                    body += b"\r\n--%s--\r\n" % boundary.encode()
                    self.send_header("Content-Type", f"multipart/byteranges; boundary={boundary}")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Last-Modified", self.date_time_string(int(os.path.getmtime(file))))
                self.end_headers()
                hold = outer.hold
                if hold is not None and hold.path == path and len(body) > hold.after and not hold.reached.is_set():
                    self.wfile.write(body[:hold.after])
                    self.wfile.flush()
                    hold.reached.set()
                    hold.released.wait(120)
                    body = body[hold.after:]
                self.wfile.write(body)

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

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A client that hangs up mid-body (a pause, a closed window) is no error.
                if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
                    super().handle_error(request, client_address)

        try:
            self.httpd = Server(("127.0.0.1", port), Handler)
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


def publish_client(folder, version, files, executables=(), archive_index=False):
    """Writes the client archive and its manifest into `folder`. `files` maps relative paths to
    bytes; the paths in `executables` are stored with mode 755. With `archive_index` the
    manifest names the central directory, so an update fetches the changed entries by range.
    Returns the archive's path."""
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
    if archive_index:
        end = data.rindex(b"PK\x05\x06")
        offset = int.from_bytes(data[end + 16:end + 20], "little")
        manifest["archive_index"] = {"offset": offset, "size": len(data) - offset, "hash": md5(data[offset:])}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f)
    return os.path.join(folder, name)
