#!/usr/bin/env python3
"""Writes small seed archives for the extraction fuzzer: links, chains of links, names that
climb, absolute names, directories, several methods. usage: make_seeds.py DIR"""
import os
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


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


seeds = {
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
for name, entries in seeds.items():
    with zipfile.ZipFile(os.path.join(out, name), "w") as archive:
        for info, content in entries:
            archive.writestr(info, content)
