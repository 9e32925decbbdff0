"""cocotb tests on a real Icarus and GHDL, their models in Zelmar through vindar.bind: the FIR example's
check (examples/fir/cocotb) over TCP and the pipe, with the faulty model, its VHDL version on GHDL, and
the binding's own behaviour (tests/cocotb_binding_checks.py). Each simulation is a child process with
a hard time limit. (cocotb 2.1 needs a newer Verilator than this machine's 5.006.)"""

import itertools
import os
import pathlib
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import BUILD, REPO


def missing(what: str, module_level: bool = False):
    """A simulator that is not installed skips its tests, except in CI, which installs them all: there
    a silent skip would pass a run that checked nothing."""
    if os.environ.get("CI"):
        pytest.fail(f"{what} is not installed, and CI needs it", pytrace=False)
    pytest.skip(f"{what} is not installed", allow_module_level=module_level)


pytest.importorskip("cocotb")
if shutil.which("iverilog") is None or shutil.which("vvp") is None:
    missing("Icarus Verilog", module_level=True)

FIR = REPO / "examples" / "fir"
HERE = pathlib.Path(__file__).resolve().parent
SIMULATION_LIMIT = 300  # seconds
_runs = itertools.count()


def cocotb_config(*args) -> str:
    tool = pathlib.Path(sys.executable).with_name("cocotb-config")
    return subprocess.run([str(tool), *args], check=True, capture_output=True, text=True,
                          timeout=60).stdout.strip()


@pytest.fixture(scope="session")
def compiled(tmp_path_factory):
    """The designs, compiled once: the FIR example's top, and the binding checks' design."""
    out = tmp_path_factory.mktemp("icarus")
    subprocess.run(["iverilog", "-g2012", "-o", str(out / "fir.vvp"), "-s", "fir_top", str(FIR / "cocotb" / "fir_top.v"),
                    str(FIR / "fir.v"), str(FIR / "fir_model.v")], check=True, timeout=60)
    subprocess.run(["iverilog", "-g2012", "-o", str(out / "checks.vvp"), "-s", "checks_top",
                    str(HERE / "cocotb_binding_checks.v")], check=True, timeout=60)
    return out


def simulate(vvp, module: str, directory: pathlib.Path, toplevel: str, env: dict, workdir: pathlib.Path,
             command=None, engine="python"):
    """Runs one cocotb simulation (of vvp on Icarus, or the given command) with the bindings on the
    engine given ("c": tresso.vpi loaded beside cocotb's library); answers (tests, failures, log)."""
    results = workdir / f"results-{next(_runs)}.xml"
    environment = dict(os.environ)
    environment.update({
        "COCOTB_TEST_MODULES": module,
        "COCOTB_TOPLEVEL": toplevel,
        "TOPLEVEL_LANG": "verilog",
        "COCOTB_RESULTS_FILE": str(results),
        "GPI_USERS": f"{cocotb_config('--libpython')};{cocotb_config('--pygpi-entry-point')}",
        "PYGPI_PYTHON_BIN": cocotb_config("--python-bin"),
        "PYTHONPATH": os.pathsep.join([str(directory), environment.get("PYTHONPATH", "")]),
        "COCOTB_ANSI_OUTPUT": "0",
        "VINDAR_ENGINE": engine,
    })
    environment.update(env)
    beside = ["-M", str(BUILD / "bin"), "-m", "tresso"] if engine == "c" else []
    command = command or ["vvp", "-n", "-m", cocotb_config("--lib-name-path", "vpi", "icarus"), *beside, str(vvp)]
    run = subprocess.run(command, cwd=str(workdir), env=environment, capture_output=True, text=True,
                         timeout=SIMULATION_LIMIT)
    log = run.stdout + run.stderr
    if not results.exists():
        pytest.fail(f"the simulation wrote no results (exit {run.returncode}):\n{log}")
    cases = ElementTree.parse(results).getroot().iter("testcase")
    tests = failures = 0
    for case in cases:
        tests += 1
        failures += any(child.tag in ("failure", "error") for child in case)
    return tests, failures, log


ENGINES = ["python", "c"]


def run_fir(compiled, transport, tmp_path, model="fir", samples=300, engine="python"):
    return simulate(compiled / "fir.vvp", "test_fir", FIR / "cocotb", "fir_top",
                    {"FIR_SAMPLES": str(samples), "FIR_MODEL": model, "VINDAR_ADDRESS": transport}, tmp_path,
                    engine=engine)


@pytest.mark.parametrize("engine", ENGINES)
def test_fir_check_over_tcp(compiled, tcp_host, tmp_path, engine):
    tests, failures, log = run_fir(compiled, tcp_host.address, tmp_path, engine=engine)
    assert (tests, failures) == (1, 0), log
    assert "fir: 300 samples compared, 0 mismatches" in log


@pytest.mark.parametrize("engine", ENGINES)
def test_fir_check_over_the_pipe(compiled, pipe_host, tmp_path, engine):
    tests, failures, log = run_fir(compiled, "pipe", tmp_path, engine=engine)
    assert (tests, failures) == (1, 0), log
    assert "fir: 300 samples compared, 0 mismatches" in log


@pytest.mark.parametrize("engine", ENGINES)
def test_fir_check_finds_the_faulty_model(compiled, tcp_host, tmp_path, engine):
    tests, failures, log = run_fir(compiled, tcp_host.address, tmp_path, model="firfault", samples=100,
                                   engine=engine)
    assert (tests, failures) == (1, 1), log
    assert re.search(r"fir: 100 samples compared, [1-9]\d* mismatches, first at \d+ ns \(design -?\d+, model -?\d+\)",
                     log), log


@pytest.fixture(scope="session")
def ghdl_work(tmp_path_factory):
    """The VHDL version of the FIR example, analysed and elaborated for GHDL; its work library lives
    in this directory, where the simulations run."""
    if shutil.which("ghdl") is None:
        missing("GHDL")
    work = tmp_path_factory.mktemp("ghdl")
    sources = [str(FIR / "cocotb" / "vhdl" / name) for name in ("fir.vhd", "fir_model.vhd", "fir_top.vhd")]
    subprocess.run(["ghdl", "-a", "--std=08", *sources], cwd=str(work), check=True, timeout=60)
    subprocess.run(["ghdl", "-e", "--std=08", "fir_top"], cwd=str(work), check=True, timeout=60)
    return work


def ghdl_command(top: str, engine: str):
    """GHDL running top with cocotb's library, and for the C engine tresso-ghdl.vpi beside it."""
    beside = ["--vpi=" + str(BUILD / "bin" / "tresso-ghdl.vpi")] if engine == "c" else []
    return ["ghdl", "-r", "--std=08", top, "--vpi=" + cocotb_config("--lib-name-path", "vpi", "ghdl"), *beside]


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("model, verdict", [
    ("fir", r"fir: 200 samples compared, 0 mismatches"),
    ("firfault", r"fir: 200 samples compared, [1-9]\d* mismatches, first at \d+ ns"),
])
def test_fir_check_on_ghdl(ghdl_work, tcp_host, model, verdict, engine):
    tests, failures, log = simulate(None, "test_fir", FIR / "cocotb", "fir_top",
                                    {"FIR_SAMPLES": "200", "FIR_MODEL": model, "VINDAR_ADDRESS": tcp_host.address,
                                     "TOPLEVEL_LANG": "vhdl"}, ghdl_work, command=ghdl_command("fir_top", engine),
                                    engine=engine)
    assert (tests, failures) == (1, 0 if model == "fir" else 1), log
    assert re.search(verdict, log), log


def test_c_engine_on_ghdl(ghdl_work, tcp_host):
    """The checks in cocotb_ghdl_checks.py, each a cocotb test of its own, and the values that reached
    Zelmar (pyecho prints them)."""
    subprocess.run(["ghdl", "-a", "--std=08", str(HERE / "cocotb_ghdl_checks.vhd")], cwd=str(ghdl_work), check=True,
                   timeout=60)
    mark = tcp_host.mark()
    tests, failures, log = simulate(None, "cocotb_ghdl_checks", HERE, "ghdl_checks_top",
                                    {"VINDAR_ADDRESS": tcp_host.address, "TOPLEVEL_LANG": "vhdl"}, ghdl_work,
                                    command=ghdl_command("ghdl_checks_top", "c"), engine="c")
    assert (tests, failures) == (3, 0), log
    seen = tcp_host.lines("pyecho ", mark)
    # An integer before the bench sets it holds its subtype's left bound; the edge calls see the bench's values.
    for line in ("n: int32 1x1 -2147483648", "a: char 8x1 '01011010'", "n: int32 1x1 -7",
                 "info out.n.type: 'integer'", "info out.t.size: 64", "info in.q.size: 8"):
        assert line in seen, seen


@pytest.mark.parametrize("engine", ENGINES)
def test_binding_behaviour(compiled, tcp_host, tmp_path, engine):
    """The checks in cocotb_binding_checks.py, each a cocotb test of its own."""
    tests, failures, log = simulate(compiled / "checks.vvp", "cocotb_binding_checks", HERE, "checks_top",
                                    {"VINDAR_ADDRESS": tcp_host.address}, tmp_path, engine=engine)
    assert (tests, failures) == (11, 0), log
