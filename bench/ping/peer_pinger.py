#!/usr/bin/env python3
"""The reference pinger of the ping benchmark: for each address, the modern
handshake, the status request and response, then a ping and its pong, with
at most 8 exchanges at once (the launcher's fixed gate). It runs on uvloop
(Debian's python3-uvloop, so the bench starts it with Debian's interpreter),
the fastest event loop asyncio has.

Usage: peer_pinger.py PORT ADDRESS...
Prints "OK FAILED WALL_MS".
"""

import asyncio
import json
import struct
import sys
import time

import uvloop


def varint(n):
    n &= 0xFFFFFFFF
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | 0x80 if n else b)
        if not n:
            return bytes(out)


async def read_varint(reader):
    value = 0
    for i in range(3):
        b = (await reader.readexactly(1))[0]
        value |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            return value
    raise ValueError("frame length above 21 bits")


async def read_frame(reader):
    return await reader.readexactly(await read_varint(reader))


def frame(payload):
    return varint(len(payload)) + payload


async def ping(host, port, gate):
    async with gate:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), 5)
        try:
            h = host.encode()
            handshake = b"\x00" + varint(767) + varint(len(h)) + h + struct.pack(">H", port) + varint(1)
            writer.write(frame(handshake) + b"\x01\x00")
            packet = await asyncio.wait_for(read_frame(reader), 5)
            length_end = 1
            while packet[length_end] & 0x80:
                length_end += 1
            json.loads(packet[length_end + 1:].decode("utf-8"))
            token = int(time.time() * 1000)
            writer.write(b"\x09\x01" + struct.pack(">q", token))
            pong = await asyncio.wait_for(read_frame(reader), 3)
            return pong == b"\x01" + struct.pack(">q", token)
        finally:
            writer.close()


async def main():
    port = int(sys.argv[1])
    hosts = sys.argv[2:]
    gate = asyncio.Semaphore(8)
    start = time.monotonic()
    results = await asyncio.gather(*(ping(h, port, gate) for h in hosts), return_exceptions=True)
    wall = (time.monotonic() - start) * 1000
    ok = sum(1 for r in results if r is True)
    print(ok, len(results) - ok, "%.1f" % wall, flush=True)


uvloop.install()
asyncio.run(main())
