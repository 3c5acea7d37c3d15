#!/usr/bin/env python3
"""Reads a .mrpack file by the format's own rules, with the standard library
only, and prints what a client install takes from it as JSON:

  {"files": [{"path", "sha1", "sha512"}...], "overrides": [{"path", "sha512"}...]}

files: the index's files the client needs (env.client not "unsupported"), in
order, backslashes read as slashes, hashes lowercased, a later path equal to
an earlier one (letter case aside) taking the earlier one's place.
overrides: the files below overrides/ then client-overrides/ (the client's
winning for one path), links, folders and unsafe paths left out, sorted.

Usage: mrpack_reader.py PACK
"""
import hashlib
import json
import stat
import sys
import zipfile

RESERVED = {"con", "prn", "aux", "nul"} | {f"com{i}" for i in range(1, 10)} | {f"lpt{i}" for i in range(1, 10)}


def part_ok(part):
    if part in ("", ".", ".."):
        return False
    for ch in part:
        code = ord(ch)
        if code < 0x20 or 0x7F <= code <= 0x9F or ch in "/:\\":
            return False
    if part[-1] in ". ":
        return False
    stem = part.split(".", 1)[0]
    if stem and stem.lower() in RESERVED:
        return False
    return True


def safe_relative(path):
    if not path or path[0] in "/\\":
        return False
    return all(part_ok(p) for p in path.replace("\\", "/").split("/"))


def main():
    with zipfile.ZipFile(sys.argv[1]) as pack:
        index = json.loads(pack.read("modrinth.index.json").decode("utf-8"))
        files, where = [], {}
        for f in index.get("files", []):
            env = f.get("env") or {}
            if env.get("client") == "unsupported":
                continue
            hashes = f.get("hashes", {})
            entry = {
                "path": f["path"].replace("\\", "/"),
                "sha1": hashes["sha1"].lower() if "sha1" in hashes else None,
                "sha512": hashes["sha512"].lower() if "sha512" in hashes else None,
            }
            key = f["path"].lower()
            if key in where:
                files[where[key]] = entry
            else:
                where[key] = len(files)
                files.append(entry)
        written = {}
        for prefix in ("overrides/", "client-overrides/"):
            for info in pack.infolist():
                name = info.filename
                if not name.startswith(prefix) or len(name) == len(prefix) or name[-1] in "/\\":
                    continue
                if stat.S_ISLNK(info.external_attr >> 16):
                    continue
                rest = name[len(prefix):]
                if not safe_relative(rest):
                    continue
                written[rest.replace("\\", "/")] = hashlib.sha512(pack.read(info)).hexdigest()
        overrides = [{"path": p, "sha512": written[p]} for p in sorted(written, key=lambda p: p.encode("utf-8"))]
    json.dump({"files": files, "overrides": overrides}, sys.stdout)


if __name__ == "__main__":
    main()
