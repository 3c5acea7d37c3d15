#!/usr/bin/env python3
"""A fake Discord client for the launcher's presence tests.

It listens on a Unix socket where the launcher looks for Discord and speaks
Discord's local IPC framing: little-endian u32 opcode and length, then the
payload. Every frame it reads is appended to the record file as one JSON
line {"conn": n, "op": opcode, "hex": payload bytes in hex}; a connection
that ends adds {"conn": n, "op": -1}. To a handshake (opcode 0) it answers
as --mode says: "ready" sends a READY event, "close" a Close frame with code
4000 and a message, "silent" nothing.

A second Unix socket (--control) takes one command per connection, applied
to the newest connection, and answers "ok" (or "none" without one):
  ping HEX        a Ping frame with those payload bytes (empty: "ping")
  error           an ERROR event with data.message
  error-nodata    an ERROR event without data
  close HEX       a Close frame with that payload
  oversize        a frame header announcing 65537 bytes
  garbage         a Frame whose payload isn't JSON
  drop            closes the connection
  mode M          changes the answer to later handshakes

Standard library only.
"""
import argparse
import json
import os
import socket
import struct
import threading


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            return None
        data += piece
    return data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--mode", choices=["ready", "close", "silent"], default="ready")
    args = parser.parse_args()

    lock = threading.Lock()
    state = {"mode": args.mode, "latest": None, "count": 0}
    record = open(args.record, "a", buffering=1)

    def log(n, op, payload=b""):
        with lock:
            record.write(json.dumps({"conn": n, "op": op, "hex": payload.hex()}) + "\n")
            record.flush()

    def send(conn, op, payload):
        conn.sendall(struct.pack("<II", op, len(payload)) + payload)

    def serve(conn, n):
        try:
            while True:
                header = recv_exact(conn, 8)
                if header is None:
                    break
                op, length = struct.unpack("<II", header)
                payload = recv_exact(conn, length) if length else b""
                if payload is None:
                    break
                log(n, op, payload)
                if op == 0:
                    mode = state["mode"]
                    if mode == "ready":
                        send(conn, 1, json.dumps({"cmd": "DISPATCH", "evt": "READY", "data": {"v": 1}}).encode())
                    elif mode == "close":
                        send(conn, 2, json.dumps({"code": 4000, "message": "Invalid Client ID"}).encode())
        except OSError:
            pass
        log(n, -1)
        try:
            conn.close()
        except OSError:
            pass

    def control(conn):
        with conn:
            line = b""
            while not line.endswith(b"\n"):
                piece = conn.recv(4096)
                if not piece:
                    break
                line += piece
            words = line.decode().split()
            target = state["latest"]
            if not words:
                conn.sendall(b"ok\n")
                return
            if words[0] == "mode":
                state["mode"] = words[1]
                conn.sendall(b"ok\n")
                return
            if target is None:
                conn.sendall(b"none\n")
                return
            try:
                command = words[0]
                arg = bytes.fromhex(words[1]) if len(words) > 1 else b""
                if command == "ping":
                    send(target, 3, arg)
                elif command == "error":
                    send(target, 1, json.dumps({"evt": "ERROR", "data": {"code": 4002, "message": "bad activity"}}).encode())
                elif command == "error-nodata":
                    send(target, 1, json.dumps({"evt": "ERROR"}).encode())
                elif command == "close":
                    send(target, 2, arg)
                elif command == "oversize":
                    target.sendall(struct.pack("<II", 1, 65537))
                elif command == "garbage":
                    send(target, 1, b"not json {")
                elif command == "drop":
                    target.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.sendall(b"ok\n")

    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.socket)
    server.listen(8)
    controller = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    controller.bind(args.control)
    controller.listen(8)

    def accept_control():
        while True:
            conn, _ = controller.accept()
            control(conn)

    threading.Thread(target=accept_control, daemon=True).start()
    with open(args.record + ".ready", "w") as ready:
        ready.write(str(os.getpid()))
    while True:
        conn, _ = server.accept()
        with lock:
            state["count"] += 1
            n = state["count"]
            state["latest"] = conn
        threading.Thread(target=serve, args=(conn, n), daemon=True).start()


if __name__ == "__main__":
    main()
