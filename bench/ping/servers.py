#!/usr/bin/env python3
"""Minecraft status servers for the ping benchmark: one listener on each of
COUNT loopback addresses from 127.0.1.1 upwards (one port for all), served
by WORKERS asyncio processes on uvloop (default: one a core, at most 8) that
all accept on the same listeners, so that neither pinger waits on the
servers more than it must: one server process was the bound of every
pinger. Each answers the status DELAY_MS after the request, then echoes the
ping.

Usage: servers.py COUNT DELAY_MS [WORKERS]
Prints "PORT ADDRESS..." on one line, then serves until standard input closes.
"""

import asyncio
import json
import os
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


async def serve(listeners, delay):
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

    servers = [await asyncio.start_server(handle, sock=s) for s in listeners]
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    for s in servers:
        s.close()


def main():
    global RESPONSE
    count, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000
    workers = int(sys.argv[3]) if len(sys.argv) > 3 else min(8, os.cpu_count() or 1)
    payload = b"\x00" + varint(len(STATUS)) + STATUS
    RESPONSE = varint(len(payload)) + payload

    addrs = addresses(count)
    # One port free on all the addresses.
    probe = socket.socket()
    probe.bind((addrs[0], 0))
    port = probe.getsockname()[1]
    probe.close()
    listeners = []
    for a in addrs:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((a, port))
        s.listen(64)
        s.setblocking(False)
        listeners.append(s)
    # Listening already: connections made before a worker's loop runs wait
    # in the queue.
    print(port, " ".join(addrs), flush=True)
    children = []
    for _ in range(workers - 1):
        pid = os.fork()
        if pid == 0:
            uvloop.install()
            asyncio.run(serve(listeners, delay))
            os._exit(0)
        children.append(pid)
    uvloop.install()
    asyncio.run(serve(listeners, delay))
    for pid in children:
        os.waitpid(pid, 0)


main()
