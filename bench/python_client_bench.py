#!/usr/bin/env python3
"""The Python client's cost per call: the FIR model's call (three small values out, one back) over TCP
and over the pipe, against a zelmar host it starts itself, beside a raw Python ping-pong on the same
kind of socket. The client's own share of a call is its processor time per call (encoding, decoding,
the system calls); the rest of the round trip is the transport and Zelmar.

Then the models in co-simulation, per simulated cycle: the FIR and the UART example's Zelmar models
bound by tresso.vpi in their Verilog benches, and bound from a cocotb test through vindar.bind on the C
and the Python engine, over TCP and the pipe, beside the pure-Python cocotb model of the same check;
and under GHDL the FIR check's VHDL bench (bench/fir_bench.vhd) with the model bound by libtresso-ghdl,
and from cocotb on the C engine (tresso-ghdl.vpi) and the Python one, beside the pure-Python model and
the model in VHDL.

    build/py-venv/bin/python bench/python_client_bench.py [CALLS [CYCLES [ROUNDS]]]
        (defaults 5000, 4000 and 3; CYCLES 0 leaves the co-simulation out; needs the build)
"""
import os
import pathlib
import re
import resource
import shutil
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


# --- the models in co-simulation: per simulated cycle, side by side ---

BENCHES = {
    # name: test bench sources, the model's Zelmar function and outputs, the count plusarg, the
    # verdict of a clean run of N cycles, and the pure-Python cocotb model of the same check.
    "FIR": (["examples/fir/fir_tb.v", "examples/fir/fir.v", "examples/fir/fir_model.v"], "fir", "y",
            "+samples={}", "fir: {} samples compared, 0 mismatches", "fir_cocotb_model"),
    "UART": (["examples/uart/uart_tb.v", "examples/uart/uart_tx.v", "examples/uart/uart_model.v"], "uart",
             "tx,busy", "+cycles={}", "uart: {} cycles compared, 0 mismatches", "uart_cocotb_model"),
}
ROWS = ["tresso.vpi, Verilog bench", "vindar.bind, C engine", "vindar.bind, Python engine",
        "pure-Python cocotb model"]
GHDL_ROWS = ["libtresso-ghdl, VHDL bench", "vindar.bind, C engine", "vindar.bind, Python engine",
             "pure-Python cocotb model", "the model in VHDL"]


def host_cpu(host) -> float:
    """Seconds of processor time the host process has used."""
    fields = pathlib.Path(f"/proc/{host.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cocotb_config(*args) -> str:
    tool = pathlib.Path(sys.executable).with_name("cocotb-config")
    return subprocess.run([str(tool), *args], check=True, capture_output=True, text=True).stdout.strip()


def simulate(command, env, verdict, hosts):
    """Runs one simulation; answers (wall seconds, processor seconds of it and the hosts)."""
    cpu_before = resource.getrusage(resource.RUSAGE_CHILDREN)
    hosts_before = sum(host_cpu(h) for h in hosts)
    began = time.perf_counter()
    run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600, cwd=str(ROOT))
    wall = time.perf_counter() - began
    cpu_after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (cpu_after.ru_utime - cpu_before.ru_utime) + (cpu_after.ru_stime - cpu_before.ru_stime)
    cpu += sum(host_cpu(h) for h in hosts) - hosts_before
    if verdict not in run.stdout + run.stderr:
        sys.exit(f"python_client_bench.py: {' '.join(command)} did not end with {verdict!r}:\n"
                 f"{run.stdout[-3000:]}{run.stderr[-3000:]}")
    return wall, cpu


def cocotb_environment(out, language):
    return {"GPI_USERS": f"{cocotb_config('--libpython')};{cocotb_config('--pygpi-entry-point')}",
            "PYGPI_PYTHON_BIN": cocotb_config("--python-bin"), "TOPLEVEL_LANG": language,
            "COCOTB_RESULTS_FILE": str(out / "results.xml"), "COCOTB_ANSI_OUTPUT": "0"}


def icarus_runs(out, tcp, pipe):
    """The Icarus rows: (bench, transport, row, command, env, count plusarg, verdict) each."""
    vpi = cocotb_config("--lib-name-path", "vpi", "icarus")
    cocotb_env = dict(cocotb_environment(out, "verilog"), PYTHONPATH=str(ROOT / "bench"))
    runs = []
    for bench, (sources, function, outputs, count, verdict, pure) in BENCHES.items():
        own, other = out / f"{bench}.vvp", out / f"{bench}-other.vvp"
        subprocess.run(["iverilog", "-o", str(own), *sources], check=True, cwd=str(ROOT))
        subprocess.run(["iverilog", "-o", str(other), "-DOTHER_MODEL", *sources], check=True, cwd=str(ROOT))
        top = "fir_tb" if bench == "FIR" else "uart_tb"
        for transport, host in (("TCP", tcp), ("pipe", pipe)):
            env = dict(os.environ, **host.env)
            option = "-pipe" if transport == "pipe" else f"-socket {host.address}"
            runs.append((bench, transport, ROWS[0], ["vvp", "-n", "-M", str(ZELMAR.parent), "-m", "tresso",
                         str(own), f"+vindar={option}", f"+model={function}"], env, count, verdict))
            for engine, name in (("c", ROWS[1]), ("python", ROWS[2])):
                bound = dict(env, **cocotb_env, COCOTB_TOPLEVEL=top, COCOTB_TEST_MODULES="fir_cocotb_vindar",
                             VINDAR_ENGINE=engine, VINDAR_BENCH_FUNCTION=function, VINDAR_BENCH_OUTPUTS=outputs)
                runs.append((bench, transport, name, ["vvp", "-n", "-m", vpi, "-M", str(ZELMAR.parent), "-m",
                                                      "tresso", str(other)], bound, count, verdict))
        runs.append((bench, "-", ROWS[3], ["vvp", "-n", "-m", vpi, str(other)],
                     dict(os.environ, **cocotb_env, COCOTB_TOPLEVEL=top, COCOTB_TEST_MODULES=pure), count,
                     verdict))
    return runs


def ghdl_runs(out, tcp, pipe):
    """The GHDL rows of the FIR check (bench/fir_bench.vhd), as icarus_runs gives them: the model bound by
    libtresso-ghdl in the VHDL bench, the same bench's shell played from cocotb, and the bench alone
    with the model in VHDL (what every other row costs besides its model)."""
    vpi = cocotb_config("--lib-name-path", "vpi", "ghdl")
    vhdl = ZELMAR.parent / "vhdl"
    work = out / "ghdl"
    work.mkdir()
    subprocess.run(["ghdl", "-a", "--std=08", f"-P{vhdl}", f"--workdir={work}", str(ROOT / "bench" / "fir_bench.vhd")],
                   check=True)
    run = ["ghdl", "-r", "--std=08", f"-P{vhdl}", f"--workdir={work}"]
    cocotb_env = dict(cocotb_environment(out, "vhdl"), PYTHONPATH=str(ROOT / "bench"), COCOTB_TOPLEVEL="fir_bench")
    count, verdict = "-gsamples={}", BENCHES["FIR"][4]
    runs = []
    for transport, host in (("TCP", tcp), ("pipe", pipe)):
        env = dict(os.environ, **host.env)
        option = "-pipe" if transport == "pipe" else f"-socket {host.address}"
        runs.append(("FIR", transport, GHDL_ROWS[0], run + ["fir_bench_zelmar", f"-gvindar={option}"],
                     dict(env, LD_LIBRARY_PATH=str(ZELMAR.parent)), count, verdict))
        for engine, name in (("c", GHDL_ROWS[1]), ("python", GHDL_ROWS[2])):
            beside = [f"--vpi={ZELMAR.parent / 'tresso-ghdl.vpi'}"] if engine == "c" else []
            runs.append(("FIR", transport, name, run + ["fir_bench_shell", f"--vpi={vpi}", *beside],
                         dict(env, **cocotb_env, COCOTB_TEST_MODULES="fir_cocotb_vindar", VINDAR_ENGINE=engine),
                         count, verdict))
    runs.append(("FIR", "-", GHDL_ROWS[3], run + ["fir_bench_shell", f"--vpi={vpi}"],
                 dict(os.environ, **cocotb_env, COCOTB_TEST_MODULES="fir_cocotb_model"), count, verdict))
    runs.append(("FIR", "-", GHDL_ROWS[4], run + ["fir_bench_plain"], dict(os.environ), count, verdict))
    return runs


def measure(runs, cycles, rounds, hosts):
    """Every run once with `cycles` and once with a tenth of them, in turns, `rounds` times; answers
    each row's (wall, cpu) per cycle and the load averages seen."""
    short = max(cycles // 10, 2)
    figures = {}
    loads = []
    for _ in range(rounds):
        loads.append(os.getloadavg()[0])
        for bench, transport, name, command, env, count, verdict in runs:
            timed = [simulate(command + [count.format(n)], env, verdict.format(n), hosts) for n in (cycles, short)]
            figures.setdefault((bench, transport, name), []).append(timed)

    def best(values, which):
        return (min(run[0][which] for run in values) - min(run[1][which] for run in values)) / (cycles - short)

    return {key: (best(values, 0), best(values, 1)) for key, values in figures.items()}, loads, short


def print_figures(simulator, figure, cycles, short, rounds, loads):
    print(f"\nModels in co-simulation under {simulator}, microseconds per simulated cycle ({cycles} against "
          f"{short} cycles, best of {rounds} rounds taken in turns; load average {min(loads):.1f} to "
          f"{max(loads):.1f} on {os.cpu_count()} cores); cpu: the simulator's and the hosts' processor time")
    print(f"{'bench':5} {'transport':9} {'row':28} {'wall':>8} {'cpu':>8}")
    for (bench, transport, name), (wall, cpu) in figure.items():
        print(f"{bench:5} {transport:9} {name:28} {wall * 1e6:8.1f} {cpu * 1e6:8.1f}")


def cosim(cycles: int, rounds: int):
    """Each bench's rows, over TCP and the pipe, measured in turns: every round runs every row once
    with `cycles` cycles and once with a tenth of them. A row's figure is (best long run - best short
    run) / (difference in cycles), the best being the shortest over the rounds: start-up is left out,
    and on a shared machine the shortest run is the one least disturbed by others."""
    from vindar.testing import Host

    out = pathlib.Path(tempfile.mkdtemp(prefix="vindar-cosim-bench-"))
    with Host("tcp", path=[ZELMAR.parent], zelmar=ZELMAR) as tcp, Host("pipe", path=[ZELMAR.parent],
                                                                         zelmar=ZELMAR) as pipe:
        hosts = [tcp, pipe]
        figure, loads, short = measure(icarus_runs(out, tcp, pipe), cycles, rounds, hosts)
        on_ghdl = shutil.which("ghdl") is not None and (ZELMAR.parent / "tresso-ghdl.vpi").exists()
        if on_ghdl:
            ghdl_figure, ghdl_loads, _ = measure(ghdl_runs(out, tcp, pipe), cycles, rounds, hosts)
    shutil.rmtree(out, ignore_errors=True)
    print_figures("Icarus", figure, cycles, short, rounds, loads)
    print("ratios (wall): vindar.bind C engine / tresso.vpi (target 1.2 or less), "
          "pure-Python model / vindar.bind C engine (target 2 or more)")
    for bench in BENCHES:
        pure = figure[(bench, "-", ROWS[3])][0]
        for transport in ("TCP", "pipe"):
            engine = figure[(bench, transport, ROWS[1])][0]
            print(f"{bench:5} {transport:9} {engine / figure[(bench, transport, ROWS[0])][0]:5.2f}   "
                  f"{pure / engine:5.2f}")
    if not on_ghdl:
        print("\nGHDL or tresso-ghdl.vpi is missing: no GHDL rows")
        return
    print_figures("GHDL", ghdl_figure, cycles, short, rounds, ghdl_loads)
    print("ratios (wall): vindar.bind C engine / libtresso-ghdl, Python engine / C engine, "
          "pure-Python model / C engine")
    pure = ghdl_figure[("FIR", "-", GHDL_ROWS[3])][0]
    for transport in ("TCP", "pipe"):
        bound, c, python = (ghdl_figure[("FIR", transport, name)][0] for name in GHDL_ROWS[:3])
        print(f"FIR   {transport:9} {c / bound:5.2f}   {python / c:5.2f}   {pure / c:5.2f}")


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 5000
    cycles = int(sys.argv[2]) if len(sys.argv) > 2 else 4000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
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
    if cycles > 0:
        cosim(cycles, rounds)


if __name__ == "__main__":
    main()
