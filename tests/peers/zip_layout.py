#!/usr/bin/env python3
"""Reads a ZIP archive with the standard library only and prints its layout
as JSON:

  {"entries": [{"name", "deflated", "date_time", "sha512"}...],
   "index": the parsed modrinth.index.json, its keys in the file's order,
   "bad": the first entry whose CRC fails, or null}

Usage: zip_layout.py ARCHIVE
"""
import hashlib
import json
import sys
import zipfile


def main():
    with zipfile.ZipFile(sys.argv[1]) as archive:
        entries = []
        for info in archive.infolist():
            entries.append({
                "name": info.filename,
                "deflated": info.compress_type == zipfile.ZIP_DEFLATED,
                "date_time": list(info.date_time),
                "sha512": hashlib.sha512(archive.read(info)).hexdigest(),
            })
        index = None
        if "modrinth.index.json" in archive.namelist():
            index = json.loads(archive.read("modrinth.index.json").decode("utf-8"))
        bad = archive.testzip()
    json.dump({"entries": entries, "index": index, "bad": bad}, sys.stdout)


if __name__ == "__main__":
    main()
