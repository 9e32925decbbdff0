#!/usr/bin/env python3
"""The Python client's cost per call: the FIR model's call (three small values out, one back) over TCP
and over the pipe, against a zelmar host it starts itself, beside a raw Python ping-pong on the same
kind of socket. The client's own share of a call is its processor time per call (encoding, decoding,
the system calls); the rest of the round trip is the transport and Zelmar.

    build/py-venv/bin/python bench/python_client_bench.py [CALLS]     (default 5000; needs the build)
"""
import os
import pathlib
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import vindar

ROOT = pathlib.Path(__file__).resolve().parents[1]
ZELMAR = ROOT / "build" / "bin" / "zelmar"


def start_host(command, env):
    host = subprocess.Popen([str(ZELMAR), "-e", command, "-e", "pause(Inf)"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=env)
    line = b""
    deadline = time.monotonic() + 20
    while b"is running" not in line and time.monotonic() < deadline:
        line = host.stdout.readline()
    found = re.search(rb"port (\d+)", line)
    return host, (found.group(1).decode() if found else None)


def fir_calls(client, calls):
    clk = client.std_logic("/tb/model/clk", id=1)
    rst = client.std_logic("/tb/model/rst", id=2)
    x = client.std_logic("/tb/model/x", 16, id=3)
    y = client.std_logic("/tb/model/y", 32, id=4)
    fir = client.function("fir", reads=[clk, rst, x], drives=[y], precision=-12)
    client.call(fir, 0, {clk: "1", rst: "0", x: 0})
    times = []
    cpu = time.process_time()
    for i in range(calls):
        began = time.perf_counter()
        client.call(fir, i * 10000, {x: i & 0x7FFF})
        times.append(time.perf_counter() - began)
    cpu = time.process_time() - cpu
    return times, cpu / calls


def raw_ping_pong(family, calls):
    """13 bytes out, 1 back, between two Python threads of this process over a socket pair."""
    if family == "tcp":
        listener = socket.create_server(("127.0.0.1", 0))
        a = socket.create_connection(listener.getsockname())
        b, _ = listener.accept()
        for s in (a, b):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    else:
        a, b = socket.socketpair()

    def echo():
        for _ in range(calls):
            got = 0
            while got < 13:
                got += len(b.recv(13 - got))
            b.sendall(b"k")

    server = threading.Thread(target=echo)
    server.start()
    times = []
    for _ in range(calls):
        began = time.perf_counter()
        a.sendall(b"x" * 13)
        a.recv(1)
        times.append(time.perf_counter() - began)
    server.join()
    return times


class _CannedStream:
    """Answers every call with the FIR model's reply (y, then no next time), without a transport."""

    where = "memory"
    closed = False
    reply = bytes([25, 4, 0, 0, 0]) + bytes([2] * 32) + bytes([7])

    def send(self, data):
        self.at = 0

    def read_bounded(self, count, deadline, timeout):
        self.at += count
        return self.reply[self.at - count:self.at]

    def close(self):
        pass


def encode_decode_only(calls):
    """The client's own work per call: encoding the values and the call, decoding the reply."""
    client = vindar.Client(_CannedStream())
    times, cpu = fir_calls(client, calls)
    return times, cpu


def row(name, times, cpu=None):
    median = statistics.median(times) * 1e6
    p99 = sorted(times)[int(len(times) * 0.99)] * 1e6
    cpu_text = f"{cpu * 1e6:10.1f}" if cpu is not None else f"{'-':>10}"
    print(f"{name:34} {median:10.1f} {p99:10.1f} {cpu_text}")
    return median


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    print(f"Python client, {calls} calls: microseconds per round trip")
    print(f"{'row':34} {'median':>10} {'p99':>10} {'cpu/call':>10}")
    row("raw Python ping-pong, TCP", raw_ping_pong("tcp", calls))
    row("raw Python ping-pong, AF_UNIX", raw_ping_pong("unix", calls))
    row("fir call, encoding and decoding only", *encode_decode_only(calls))
    host, port = start_host("vindar('socket', 0)", dict(os.environ))
    try:
        with vindar.connect(f"127.0.0.1:{port}", reply_timeout=20) as client:
            row("fir call, TCP", *fir_calls(client, calls))
    finally:
        host.terminate()
        host.wait(20)
    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        host, _ = start_host("vindar()", env)
        try:
            with vindar.connect_pipe(wait=10, reply_timeout=20) as client:
                row("fir call, pipe", *fir_calls(client, calls))
        finally:
            host.terminate()
            host.wait(20)


if __name__ == "__main__":
    main()
