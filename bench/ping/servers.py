#!/usr/bin/env python3
"""Minecraft status servers for the ping benchmark: one listener on each of
COUNT loopback addresses from 127.0.1.1 upwards (one port for all), one
asyncio process on uvloop, as the peer pinger, so that neither pinger waits
on the servers' own loop more than it must. Each answers the status DELAY_MS
after the request, then echoes the ping.

Usage: servers.py COUNT DELAY_MS
Prints "PORT ADDRESS..." on one line, then serves until standard input closes.
"""

import asyncio
import json
import socket
import sys

import uvloop

STATUS = json.dumps({
    "version": {"name": "Bench 1.21", "protocol": 767},
    "players": {"online": 12, "max": 100, "sample": [{"name": "p%d" % i, "id": "x"} for i in range(5)]},
    "description": {"text": "Bench ", "color": "gold", "extra": [{"text": "server", "bold": True}]},
}).encode()


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | 0x80 if n else b)
        if not n:
            return bytes(out)


async def read_varint(reader):
    value = 0
    for i in range(5):
        b = (await reader.readexactly(1))[0]
        value |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            return value


async def read_frame(reader):
    return await reader.readexactly(await read_varint(reader))


RESPONSE = None


def addresses(count):
    out = []
    for i in range(count):
        third, fourth = 1 + i // 254, 1 + i % 254
        out.append("127.0.%d.%d" % (third, fourth))
    return out


async def main():
    global RESPONSE
    count, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000
    payload = b"\x00" + varint(len(STATUS)) + STATUS
    RESPONSE = varint(len(payload)) + payload

    async def handle(reader, writer):
        try:
            await read_frame(reader)  # handshake
            await read_frame(reader)  # status request
            if delay:
                await asyncio.sleep(delay)
            writer.write(RESPONSE)
            ping = await read_frame(reader)
            writer.write(varint(len(ping)) + ping)
            await writer.drain()
            await reader.read(1)
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            writer.close()

    addrs = addresses(count)
    # One port free on all the addresses.
    probe = socket.socket()
    probe.bind((addrs[0], 0))
    port = probe.getsockname()[1]
    probe.close()
    servers = [await asyncio.start_server(handle, a, port, backlog=64) for a in addrs]
    print(port, " ".join(addrs), flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    for s in servers:
        s.close()


uvloop.install()
asyncio.run(main())
