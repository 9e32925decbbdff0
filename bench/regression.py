#!/usr/bin/env python3
"""A regression's worth of co-simulations at once: K FIR test benches under Icarus, all started
together, each with a Zelmar host of its own, over the pipe and over TCP, beside K runs of Icarus
alone with the model in Verilog. For each K it gives the wall time of the batch (first start to last
end) and the processor time of the simulators and of the hosts, in turns (Icarus alone, then each
build's pipe and TCP batches, round after round), so that a machine's drift hits every row alike.

    bench/regression.py [--samples N] [--counts LIST] [--rounds R] [--build NAME=DIR]... [--wait MODE]
                        [--json FILE]

K defaults to 1, half the processors, all of them and twice as many, counted from the affinity mask.
Each --build names a source tree whose build/ holds zelmar, vindar.zex and tresso.vpi, or such a
build folder itself (default: this tree, as "this"); two builds run side by side, batch for batch. --wait passes a wait setting to every
host ('Wait' start option) and simulator (-wait). --json FILE writes the figures, and FILE with .svg
in place of its extension the plot. Each figure is the best of its rounds. Every wait is bounded: a
host that does not start or a batch that does not end fails the run with a text.
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
FIR = ROOT / "examples" / "fir"
HOST_START_BOUND = 30.0
BATCH_BOUND = 600.0


def fail(text):
    print(f"regression.py: {text}", file=sys.stderr)
    sys.exit(1)


def compile_benches(scratch):
    plain = scratch / "plain.vvp"
    cosim = scratch / "cosim.vvp"
    sources = [FIR / "fir_tb.v", FIR / "fir.v"]
    subprocess.run(["iverilog", "-o", plain, "-DVERILOG_MODEL", *sources, FIR / "fir_model_verilog.v"], check=True)
    subprocess.run(["iverilog", "-o", cosim, *sources, FIR / "fir_model.v"], check=True)
    return plain, cosim


def seconds_of(usage):
    return usage.ru_utime + usage.ru_stime


def wait_all(processes, deadline):
    """Waits for every process (pid -> name); answers pid -> (status, processor seconds)."""
    done = {}
    while len(done) < len(processes):
        if time.monotonic() > deadline:
            for pid in processes:
                if pid not in done:
                    os.kill(pid, signal.SIGKILL)
            fail("a batch did not end in time")
        reaped = False
        for pid in processes:
            if pid in done:
                continue
            got, status, usage = os.wait4(pid, os.WNOHANG)
            if got == pid:
                done[pid] = (status, seconds_of(usage))
                reaped = True
        if not reaped:
            time.sleep(0.002)
    return done


class hostC:
    """One Zelmar host with a server, in a runtime folder of its own (so that each has its own pipe)."""

    def __init__(self, build, transport, wait, scratch, index):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix=f"host{index}-", dir=scratch))
        self.folder.chmod(0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=str(self.folder))
        options = ["'socket', 0"] if transport == "tcp" else []
        if wait:
            options.append(f"'Wait', '{wait}'")
        self.log = self.folder / "zelmar.log"
        with open(self.log, "w") as out:
            self.process = subprocess.Popen(
                [str(build / "bin" / "zelmar"), "-e", f"vindar({', '.join(options)})", "-e", "pause(Inf)"],
                stdout=out, stderr=subprocess.STDOUT, env=self.env)
        self.port = None
        self.transport = transport

    def ready(self, deadline):
        while time.monotonic() < deadline:
            text = self.log.read_text()
            if "is running" in text:
                found = re.search(r"running on port (\d+)", text)
                self.port = int(found.group(1)) if found else None
                return
            if self.process.poll() is not None:
                fail(f"a host ended before it ran: {text}")
            time.sleep(0.01)
        fail("a host did not start in time")

    def binding_options(self, wait):
        words = [f"-socket 127.0.0.1:{self.port}" if self.transport == "tcp" else "-pipe"]
        if wait:
            words.append(f"-wait {wait}")
        return " ".join(words)


def run_batch(commands, envs, samples, scratch):
    """Starts every command at once; answers (wall seconds, processor seconds of them all)."""
    verdict = f"fir: {samples} samples compared, 0 mismatches"
    outputs, processes = [], {}
    start = time.monotonic()
    for k, (command, env) in enumerate(zip(commands, envs)):
        out = open(scratch / f"sim{k}.log", "w+")
        outputs.append(out)
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, env=env)
        processes[process.pid] = process
    done = wait_all(processes, time.monotonic() + BATCH_BOUND)
    wall = time.monotonic() - start
    for process in processes.values():
        process.returncode = 0  # reaped above
    for out in outputs:
        out.seek(0)
        text = out.read()
        out.close()
        if verdict not in text:
            fail(f"a simulator did not report '{verdict}':\n{text}")
    return wall, sum(cpu for _, cpu in done.values())


def icarus_alone(k, plain, samples, scratch):
    command = ["vvp", "-n", str(plain), f"+samples={samples}"]
    return run_batch([command] * k, [os.environ] * k, samples, scratch)


def cosim(k, build, transport, wait, cosim_vvp, samples, scratch):
    hosts = [hostC(build, transport, wait, scratch, i) for i in range(k)]
    try:
        deadline = time.monotonic() + HOST_START_BOUND
        for host in hosts:
            host.ready(deadline)
        commands = [["vvp", "-n", "-M", str(build / "bin"), "-m", "tresso", str(cosim_vvp), f"+samples={samples}",
                     f"+vindar={host.binding_options(wait)}"] for host in hosts]
        wall, simulators = run_batch(commands, [host.env for host in hosts], samples, scratch)
    finally:
        for host in hosts:
            if host.process.poll() is None:
                host.process.send_signal(signal.SIGTERM)
        pids = {host.process.pid: host for host in hosts}
        done = wait_all(pids, time.monotonic() + HOST_START_BOUND)
        for host in hosts:
            host.process.returncode = 0
            shutil.rmtree(host.folder, ignore_errors=True)
    return wall, simulators, sum(cpu for _, cpu in done.values())


def usable_processors():
    return len(os.sched_getaffinity(0))


def load_now():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def write_svg(report, path):
    """Wall time of each batch against Icarus alone, one group of bars per K."""
    rows = report["counts"]
    series = [s for s in report["series"] if s != "icarus"]
    colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"]
    width, height, left, bottom, top = 120 + 110 * len(rows), 360, 60, 50, 30
    plot_h = height - bottom - top
    ratios = [r["series"][s]["ratio"] for r in rows for s in series if s in r["series"]]
    peak = max([2.0] + ratios)
    bar = 90 / max(1, len(series))
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width + 200}" height="{height}" '
             'font-family="sans-serif" font-size="11">',
             f'<text x="{left}" y="16">Wall time of K co-simulations at once, as a ratio to K Icarus-alone runs '
             f'(load {report["load"]:.1f} at start)</text>']
    for tick in range(0, int(peak) + 2):
        y = top + plot_h - plot_h * tick / (int(peak) + 1)
        parts.append(f'<line x1="{left}" x2="{width}" y1="{y:.1f}" y2="{y:.1f}" stroke="#ddd"/>')
        parts.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">{tick}x</text>')
    for i, row in enumerate(rows):
        x0 = left + 20 + 110 * i
        for j, name in enumerate(series):
            entry = row["series"].get(name)
            if not entry:
                continue
            h = plot_h * entry["ratio"] / (int(peak) + 1)
            parts.append(f'<rect x="{x0 + j * bar:.1f}" y="{top + plot_h - h:.1f}" width="{bar - 2:.1f}" '
                         f'height="{h:.1f}" fill="{colours[j % len(colours)]}"/>')
        parts.append(f'<text x="{x0 + 45}" y="{height - bottom + 16}" text-anchor="middle">K = {row["k"]}</text>')
    for j, name in enumerate(series):
        y = top + 16 * j
        parts.append(f'<rect x="{width + 10}" y="{y}" width="10" height="10" fill="{colours[j % len(colours)]}"/>')
        parts.append(f'<text x="{width + 26}" y="{y + 9}">{name}</text>')
    parts.append("</svg>")
    path.write_text("\n".join(parts) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=100000)
    parser.add_argument("--counts", default="")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--build", action="append", default=[])
    parser.add_argument("--transports", default="pipe,tcp")
    parser.add_argument("--wait", choices=["auto", "never", "always"])
    parser.add_argument("--json")
    args = parser.parse_args()
    if args.samples < 2 or args.rounds < 1:
        fail("--samples takes at least 2, --rounds at least 1")
    processors = usable_processors()
    try:
        counts = [int(c) for c in args.counts.split(",")] if args.counts else sorted(
            {1, max(1, processors // 2), processors, 2 * processors})
    except ValueError:
        fail(f"--counts takes a comma list of whole numbers, not '{args.counts}'")
    if any(c < 1 or c > 256 for c in counts):
        fail("--counts takes numbers from 1 to 256")
    builds = {}
    for given in args.build or [f"this={ROOT}"]:
        name, _, folder = given.partition("=")
        tree = pathlib.Path(folder or name).resolve()
        # A source tree with its plain build, or a build folder itself.
        build = tree if (tree / "bin" / "zelmar").exists() else tree / "build"
        if not (build / "bin" / "zelmar").exists():
            fail(f"--build {given}: no build/bin/zelmar in {tree}")
        builds[name if folder else tree.name] = build
    transports = args.transports.split(",")
    if any(t not in ("pipe", "tcp") for t in transports):
        fail(f"--transports takes pipe and tcp, not '{args.transports}'")

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="vindar-regression-"))
    try:
        plain, cosim_vvp = compile_benches(scratch)
        report = {"samples": args.samples, "processors": processors, "load": load_now(), "rounds": args.rounds,
                  "wait": args.wait or "default", "started": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                  "series": ["icarus"] + [f"{b} {t}" for b in builds for t in transports], "counts": []}
        for k in counts:
            best = {}
            loads = []
            for _ in range(args.rounds):
                loads.append(load_now())
                turns = [("icarus", lambda: (*icarus_alone(k, plain, args.samples, scratch), 0.0))]
                for name, build in builds.items():
                    for transport in transports:
                        turns.append((f"{name} {transport}",
                                      lambda b=build, t=transport: cosim(k, b, t, args.wait, cosim_vvp, args.samples,
                                                                         scratch)))
                for name, turn in turns:
                    wall, simulators, hosts = turn()
                    if name not in best or wall < best[name]["wall"]:
                        best[name] = {"wall": wall, "simulator_cpu": simulators, "host_cpu": hosts}
            alone = best["icarus"]["wall"]
            row = {"k": k, "load": max(loads), "series": {}}
            for name, entry in best.items():
                entry["ratio"] = entry["wall"] / alone
                row["series"][name] = entry
            report["counts"].append(row)
            print(f"K = {k} (load up to {row['load']:.1f}):", file=sys.stderr)
            for name, e in row["series"].items():
                print(f"  {name:<16} {e['wall']:7.2f} s  {e['ratio']:5.2f}x  simulators {e['simulator_cpu']:7.2f} s"
                      f"  hosts {e['host_cpu']:7.2f} s", file=sys.stderr)
        # Twice as many co-simulations as processors against as many: nothing may collapse.
        by_k = {row["k"]: row for row in report["counts"]}
        if processors in by_k and 2 * processors in by_k:
            report["doubling"] = {name: by_k[2 * processors]["series"][name]["wall"] /
                                  by_k[processors]["series"][name]["wall"]
                                  for name in by_k[processors]["series"]}
        print(json.dumps(report, indent=1))
        if args.json:
            out = pathlib.Path(args.json)
            out.write_text(json.dumps(report, indent=1) + "\n")
            write_svg(report, out.with_suffix(".svg"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
