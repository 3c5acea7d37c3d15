#!/usr/bin/env python3
"""Minecraft server list ping peers that misbehave on purpose (and one that
behaves), for the launcher's ping tests. Standard library only.

Usage: mc_hostile.py NAME=MODE[:ARG] ...

Each NAME gets a listener on 127.0.0.1 (or on the address given as
NAME@ADDRESS=MODE) with a port of its own. The first line printed is a JSON
object {NAME: port}; after it, one line "accept NAME" per accepted
connection and one line "handshake NAME HOST PORT" per modern handshake the
status modes read. The process ends when its standard input closes.

Modes:
  status[:DELAY_MS]   a modern server: status JSON (from the environment
                      variable MC_STATUS_<NAME>, else a small default), then
                      the pong; DELAY_MS before the status answer
  echo                a modern server whose status names the protocol of
                      the handshake it read (a proxy that takes any)
  wrong_token         status, then a pong of another token
  no_pong             status, then silence
  trickle             the status frame one byte a second
  silence             reads and never answers
  close_after_accept  closes at once
  close_after_length  one length byte, then closes
  varint_high         the length bytes 80 80 80
  oversized           a frame length of 131,073, then closes after a while
  big_string          a status string length of 98,302
  not_utf8            a status string that isn't UTF-8
  deep_json           a status JSON nested 200 levels
  kick_pre14          the pre-1.4 kick to any request
  kick_16_bad         a 1.6 kick with six fields to any request
  kick_16             a 1.6 kick to any request (also on the modern handshake)
  legacy_short        closes a modern connection at once; on the legacy one
                      a kick that claims 65,535 units and stops short
"""

import asyncio
import json
import os
import struct
import sys


def varint(n):
    n &= 0xFFFFFFFF
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def frame(payload):
    return varint(len(payload)) + payload


def status_frame(text):
    data = text.encode("utf-8")
    return frame(b"\x00" + varint(len(data)) + data)


async def read_varint(reader):
    value = 0
    for i in range(5):
        b = (await reader.readexactly(1))[0]
        value |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            return value
    raise ValueError("varint too long")


async def read_frame(reader):
    length = await read_varint(reader)
    return await reader.readexactly(length)


def kick(text):
    units = text.encode("utf-16-be")
    return b"\xff" + struct.pack(">H", len(units) // 2) + units


DEFAULT_STATUS = json.dumps({
    "version": {"name": "Hostile 1.0", "protocol": 767},
    "players": {"online": 1, "max": 2},
    "description": "hostile",
})


def unpack_varint(data, pos):
    value = 0
    for i in range(5):
        b = data[pos]
        pos += 1
        value |= (b & 0x7F) << (7 * i)
        if not b & 0x80:
            break
    return value, pos


async def modern_request(reader, name=None):
    """Reads the handshake and the status request: the handshake's protocol
    number, or None for a legacy ping."""
    first = await reader.readexactly(1)
    if first == b"\xfe":
        await reader.read(4096)
        return None
    length = first[0]
    if length & 0x80:
        rest = await read_varint(reader)
        length = (length & 0x7F) | (rest << 7)
    handshake = await reader.readexactly(length)
    protocol, pos = unpack_varint(handshake, 1)
    if name:
        size, pos = unpack_varint(handshake, pos)
        host = handshake[pos:pos + size].decode("utf-8", "replace")
        port = struct.unpack(">H", handshake[pos + size:pos + size + 2])[0]
        print("handshake %s %s %d" % (name, host, port), flush=True)
    await read_frame(reader)
    return protocol


async def handle(name, mode, arg, reader, writer):
    print("accept " + name, flush=True)
    try:
        if mode in ("status", "wrong_token", "no_pong", "echo"):
            protocol = await modern_request(reader, name)
            if protocol is None:
                return
            if mode == "status" and arg:
                await asyncio.sleep(int(arg) / 1000)
            status = os.environ.get("MC_STATUS_" + name, DEFAULT_STATUS)
            if mode == "echo":
                status = json.dumps({"version": {"name": "Proxy", "protocol": protocol},
                                     "players": {"online": 0, "max": 100},
                                     "description": "any version"})
            writer.write(status_frame(status))
            await writer.drain()
            if mode == "no_pong":
                await asyncio.sleep(30)
                return
            ping = await read_frame(reader)
            if mode == "wrong_token":
                token = struct.unpack(">q", ping[1:9])[0] + 1
                ping = b"\x01" + struct.pack(">q", token)
            writer.write(frame(ping))
            await writer.drain()
            await reader.read(1)
        elif mode == "trickle":
            await modern_request(reader)
            for b in status_frame(DEFAULT_STATUS):
                writer.write(bytes([b]))
                await writer.drain()
                await asyncio.sleep(1)
        elif mode == "silence":
            while await reader.read(4096):
                pass
        elif mode == "close_after_accept":
            pass
        elif mode == "close_after_length":
            await reader.read(1)
            writer.write(b"\x10")
            await writer.drain()
        elif mode == "varint_high":
            await modern_request(reader)
            writer.write(b"\x80\x80\x80")
            await writer.drain()
            await asyncio.sleep(1)
        elif mode == "oversized":
            await modern_request(reader)
            writer.write(varint(131073) + b"\x00" * 1024)
            await writer.drain()
            await asyncio.sleep(1)
        elif mode == "big_string":
            await modern_request(reader)
            writer.write(frame(b"\x00" + varint(98302) + b" " * 98302))
            await writer.drain()
            await asyncio.sleep(1)
        elif mode == "not_utf8":
            await modern_request(reader)
            writer.write(frame(b"\x00" + varint(4) + b"{\xc3(}"))
            await writer.drain()
            await asyncio.sleep(1)
        elif mode == "deep_json":
            await modern_request(reader)
            writer.write(status_frame('{"description":' + "[" * 200 + "]" * 200 + "}"))
            await writer.drain()
            await asyncio.sleep(1)
        elif mode in ("kick_pre14", "kick_16_bad", "kick_16"):
            await reader.read(1)
            text = {
                "kick_pre14": "A \u00a7cB\u00a75\u00a720",
                "kick_16_bad": "\u00a71\x0074\x001.6.4\x00Hello\x003\x0020\x00extra",
                "kick_16": "\u00a71\x0074\x001.6.4\x00Old \u00a7aone\x003\x0020",
            }[mode]
            writer.write(kick(text))
            await writer.drain()
            await asyncio.sleep(0.2)
        elif mode == "legacy_short":
            first = await reader.read(1)
            if first == b"\xfe":
                writer.write(b"\xff\xff\xff" + b"\x00A" * 5)
                await writer.drain()
                await asyncio.sleep(10)
    except (asyncio.IncompleteReadError, ConnectionError, ValueError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def main():
    ports = {}
    servers = []
    for spec in sys.argv[1:]:
        name, _, rest = spec.partition("=")
        address = "127.0.0.1"
        if "@" in name:
            name, address = name.split("@", 1)
        mode, _, arg = rest.partition(":")

        def handler(r, w, name=name, mode=mode, arg=arg):
            return handle(name, mode, arg, r, w)

        server = await asyncio.start_server(handler, address, 0, backlog=64)
        servers.append(server)
        ports[name] = server.sockets[0].getsockname()[1]
    print(json.dumps(ports), flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main())
