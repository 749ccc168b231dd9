#!/usr/bin/env python3
"""Writes the seeds of every fuzz target, one folder per target, from the cases the unit and
integration tests use. usage: make_seeds.py DIR ZIP_CORPUS"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

out, zip_corpus = sys.argv[1], sys.argv[2]
shutil.rmtree(out, ignore_errors=True)
TEXT = open("/usr/share/common-licenses/GPL-3", "rb").read()[:200000]


def write_all(target, seeds):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        if isinstance(content, str):
            content = content.encode()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


# Archives: links, chains of links, names that climb, absolute names, directories, methods.
def link(name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = 0o120777 << 16
    return info, target


def entry(name, content, mode=0o100644, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = mode << 16
    info.compress_type = method
    return info, content


archives = {
    "links.zip": [link("a/l", ".."), link("a/l/m", ".."), entry("m/x.txt", "x"),
                  link("Versions/Current", "A"), entry("Versions/A/f", "f" * 300)],
    "chain.zip": [link("x", "."), link("y", "x/.."), entry("y/z.txt", "z"),
                  link("up", "../../.."), entry("up/w", "w")],
    "names.zip": [entry("../evil", "e"), entry("/abs", "a"), entry("a/../b", "b"),
                  entry("./c/./d/", ""), entry("a/..", "n"), entry("", "empty")],
    "methods.zip": [entry("s", "stored " * 50, method=zipfile.ZIP_STORED),
                    entry("d", "deflate " * 500),
                    entry("b", "bzip2 " * 500, method=zipfile.ZIP_BZIP2),
                    entry("l", "lzma " * 500, method=zipfile.ZIP_LZMA)],
    "modes.zip": [entry("exec", "#!/bin/sh\n", 0o104755), entry("ro", "r", 0o100444),
                  entry("dir/", "", 0o40700)],
}
zip_dir = os.path.join(out, "extract_zip_fuzz")
os.makedirs(zip_dir)
for name, entries in archives.items():
    with zipfile.ZipFile(os.path.join(zip_dir, name), "w") as archive:
        for info, content in entries:
            archive.writestr(info, content)
for name in os.listdir(zip_corpus):
    if name.endswith(".zip"):
        shutil.copy(os.path.join(zip_corpus, name), zip_dir)
with tempfile.TemporaryDirectory() as tmp:
    text_file = os.path.join(tmp, "text")
    open(text_file, "wb").write(TEXT)
    for method in ("Deflate64", "BZip2", "LZMA", "XZ"):
        subprocess.run(["7z", "a", "-tzip", "-bd", f"-mm={method}",
                        os.path.join(zip_dir, f"7z-{method}.zip"), text_file],
                       check=True, stdout=subprocess.DEVNULL)

# Raw Deflate streams of every level and strategy.
streams = {}
for level in (0, 1, 6, 9):
    for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_RLE):
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        streams[f"l{level}s{strategy}"] = c.compress(TEXT[: 5000 * (level + 1)]) + c.flush()
write_all("inflate_fuzz", streams)

# Client manifests: the accepted and refused documents of the manifest reader's tests.
ARCHIVE = '"archive":{"name":"client.zip","size":10,"hash":"ab"}'


def with_version(v):
    return '{"version":' + v + ',"files":{},' + ARCHIVE + "}"


def with_entry(e):
    return '{"version":1,"files":{"a.txt":' + e + "}," + ARCHIVE + "}"


def with_archive(a):
    return '{"version":1,"files":{},"archive":' + a + "}"


manifests = [
    with_version("1"),
    '{"notes":"x","version":2,"files":{"a.txt":{"size":1,"hash":"h","mtime":5}},'
    '"archive":{"name":"client.zip","size":10,"hash":"ab","format":"zip"},'
    '"notes":[1,{"size":2,"size":3}]}',
    with_version("4294967295"), with_version("0"),
    '{"version":1,"files":{"big":{"size":18446744073709551615,"hash":"h"}},' + ARCHIVE + "}",
    '{"version":1,"files":{"a":{"size":1,"hash":"old"},"b":{"size":2,"hash":"b"},'
    '"a":{"size":3,"hash":"new"}},' + ARCHIVE + "}",
    '{"version":1,"files":{"data/hdmap/x":{"size":1,"hash":"0CC175B9"}},' + ARCHIVE + "}",
    '{"archive":{"hash":"ab","size":10,"name":"client.zip"},"files":{"a":{"hash":"h","size":0}},'
    '"version":7}',
    '{"version":1,"files":{"a":{"size":1,"hash":"h"}}}',
    '{"version":1,' + ARCHIVE + "}", '{"files":{},' + ARCHIVE + "}",
    with_entry('{"size":1}'), with_entry('{"hash":"h"}'), with_archive('{"size":1,"hash":"h"}'),
    '{"version":1,"version":1,"files":{},' + ARCHIVE + "}",
    '{"version":1,"files":{},"files":{},' + ARCHIVE + "}",
    with_entry('{"size":1,"hash":"h","size":1}'),
    with_archive('{"name":"c","size":1,"hash":"h","hash":"h"}'),
    with_version("4294967296"), with_version("-1"), with_version("1.0"), with_version("1e3"),
    with_version('"1"'), with_entry('{"size":1.5,"hash":"h"}'), with_entry('{"size":-3,"hash":"h"}'),
    with_entry('{"size":18446744073709551616,"hash":"h"}'), with_entry('{"size":1,"hash":5}'),
    with_archive('{"name":null,"size":1,"hash":"h"}'),
    '{"version":1,"files":[],' + ARCHIVE + "}", with_entry("5"), with_archive('"client.zip"'),
    "[]", '{"version":', with_version("1") + " x", "",
    '{"version":3,"files":{"Velm.app/Contents/Resources/data/hdmap/y":{"size":1,'
    '"hash":"0cc175b9c0f1b6a831c399e269772661"},"b\\u00e9\\"\\n":{"size":2,"hash":"x"}},'
    '"archive":{"name":"c.zip","size":5,"hash":"h"}}',
]
write_all("manifest_fuzz", {f"m{i:02}.json": m for i, m in enumerate(manifests)})

# HD map manifests: what the publisher writes, what the synchronisation refuses.
HASH = "0cc175b9c0f1b6a831c399e269772661"
hdmaps = [
    '{"rev":"r1","files":{"a":{"size":5,"hash":"' + HASH + '"},'
    '"b":{"size":5,"hash":"' + HASH + '"},"keep.part":{"size":6,"hash":"' + HASH + '"}}}',
    '{"rev":"r2","files":{}}',
    '{"files":{}}', '{"rev":"r1"}', '{"rev":1,"files":{}}', '{"rev":"r1","files":[]}', "[]", "",
    '{"rev":"r1","files":{"a":{"size":-1,"hash":"h"}}}',
    '{"rev":"r1","files":{"a":{"size":1.5,"hash":"h"}}}',
    '{"rev":"r1","files":{"a":{"size":1,"hash":5}}}', '{"rev":"r1","files":{"a":{"hash":"h"}}}',
    '{"rev":"r1","files":{"a":{"size":1}}}', '{"rev":"r1","files":{"a":5}}',
    '{"rev":"r3","files":{"region-a.atlas":{"size":1,"hash":"' + HASH + '"},'
    '"\\u00e9t\\u00e9.atlas":{"size":0,"hash":"d41d8cd98f00b204e9800998ecf8427e"}}}',
] + ['{"rev":"r1","files":{"a":{"size":5,"hash":"' + HASH + '"},"' + bad + '":{"size":1,"hash":"x"}}}'
     for bad in ("../x", "a/b", "", "/etc/x", "..", ".", "a\\u0000b")]
write_all("hdmap_manifest_fuzz", {f"h{i:02}.json": h for i, h in enumerate(hdmaps)})

# Update feeds: every document of the feed reader's table and the self-updater's tests.
feeds = [
    '{"version": "2.1.0", "url": "http://x/p.deb", "signature": "c2ln"}',
    '{"version": "v2.1.0", "notes": "n", "pub_date": "2026-03-01T12:00:00Z", '
    '"platforms": {"linux-x86_64": {"url": "http://x/p.deb", "signature": "c2ln"}}}',
    '{"version": "2.1.0", "pub_date": "2026-03-01T12:00:00.125+02:00", "url": "u", "signature": "s"}',
    '{"version": "2.1.0", "notes": null, "pub_date": null, "url": "u", "signature": "s"}',
    '{"version": "2.1.0", "signature": "s"}', '{"version": "2.1.0", "url": "u"}',
    '{"version": "2.1.0", "platforms": {"linux-x86_64": {"url": "u"}}}',
    '{"url": "u", "signature": "s"}', '{"version": "2.1", "url": "u", "signature": "s"}',
    '{"version": "2.1.0", "pub_date": "2026-03-01T12:00:00", "url": "u", "signature": "s"}',
    '{"version": "2.1.0", "pub_date": "2026-02-29T12:00:00Z", "url": "u", "signature": "s"}',
    '{"version": "2.1.0", "pub_date": "Sun, 01 Mar 2026 12:00:00 GMT", "url": "u", "signature": "s"}',
    '["2.1.0"]', "<html>", '{"version": "vv2.1.0", "url": "u", "signature": "s"}',
    '{"version": "2.1.0-rc.1+build.5", "platforms": {"linux-x86_64": {"url": "two", "signature": '
    '"s2"}, "linux-x86_64-deb": {"url": "three", "signature": "s3"}}}',
    '{"version": "2.0.1", "platforms": {"windows-x86_64": {"url": "w", "signature": "s"}}}',
    '{"version": "2.1.0-alpha.beta.11", "pub_date": "2024-02-29t23:59:60.5-23:59", '
    '"notes": 5, "url": "u", "signature": "s"}',
]
write_all("update_feed_fuzz", {f"f{i:02}.json": f for i, f in enumerate(feeds)})

# Minisign files made by the minisign tool, as they are and in the base64 form the manifest and
# the feed carry; the target reads every input both ways.
with tempfile.TemporaryDirectory() as tmp:
    pub, sec, package = (os.path.join(tmp, n) for n in ("key.pub", "key.sec", "package"))
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                   stdout=subprocess.DEVNULL)
    open(package, "wb").write(b"p" * 1000)
    files = {"key.pub": open(pub, "rb").read()}
    for form, extra in (("prehashed", []), ("legacy", ["-l"])):
        sig = os.path.join(tmp, form + ".minisig")
        subprocess.run(["minisign", "-S", "-s", sec, "-m", package, "-x", sig,
                        "-t", "velmora test package"] + extra, check=True, stdout=subprocess.DEVNULL)
        files[form + ".minisig"] = open(sig, "rb").read()
files["no-form.minisig"] = b"untrusted comment: x\nabc\n"
for name in list(files):
    files[name + ".b64"] = base64.b64encode(files[name])
write_all("minisign_fuzz", files)


# Range answers: the request (file length, piece size, spans) and a multipart body, from the
# hostile-server table: honest parts, a part nobody asked for, overlapping parts, a part past
# the end, another file length, an endless part header.
def request(size, piece, spans):
    head = (size - 1).to_bytes(2, "little") + bytes([piece - 1, len(spans)])
    at = 0
    for start, length in spans:
        head += (start - at).to_bytes(2, "little") + (length - 1).to_bytes(2, "little")
        at = start + length + 1
    return head


def part(first, last, total, fill=b"x"):
    return (b"\r\n--B\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes %d-%d/%s"
            b"\r\n\r\n" % (first, last, total) + fill * (last - first + 1))


CLOSE = b"\r\n--B--\r\n"
SPANS = [(10, 20), (100, 50), (400, 8)]
answers = {
    "honest": part(10, 29, b"1000") + part(100, 149, b"1000") + part(400, 407, b"1000") + CLOSE,
    "unasked": part(10, 29, b"1000") + part(600, 619, b"1000") + CLOSE,
    "overlapping": part(100, 130, b"1000") + part(120, 149, b"1000") + CLOSE,
    "past_end": part(10, 29, b"1000") + part(1000, 1009, b"1010") + CLOSE,
    "other_length": part(10, 29, b"999") + CLOSE,
    "unknown_length": part(10, 29, b"*") + CLOSE,
    "too_many": part(10, 14, b"1000") + part(15, 19, b"1000") + part(20, 24, b"1000")
    + part(100, 101, b"1000") + CLOSE,
    "endless_header": b"\r\n--B\r\nContent-Type: x\r\n" + b"X-Filler: more\r\n" * 200,
    "epilogue": part(10, 29, b"1000") + CLOSE + b"after " * 100,
}
write_all("range_answer_fuzz",
          {name: request(1000, 7, SPANS) + body for name, body in answers.items()})
