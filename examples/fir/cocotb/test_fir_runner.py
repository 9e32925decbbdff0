"""The FIR check (test_fir.py) run by cocotb's runner under pytest, the way a cocotb user runs it: the
fixture vindar_host (from the vindar package) starts a private Zelmar host with a Vindar server for
each test and stops it afterwards, so no host is started by hand, and a mismatch fails the pytest test.

    VINDAR_ZELMAR=build/bin/zelmar VINDAR_PATH=build/bin pytest examples/fir/cocotb

On Icarus the model runs on both engines: the C one through tresso.vpi ($VINDAR_TRESSO_VPI, else
build/bin/tresso.vpi beside the zelmar program), the Python one in the vindar package; on GHDL on the
Python one.
"""

import os
import pathlib
import shutil

import pytest

runner_module = pytest.importorskip("cocotb_tools.runner")

HERE = pathlib.Path(__file__).resolve().parent
VERILOG = [HERE / "fir_top.v", HERE.parent / "fir.v", HERE.parent / "fir_model.v"]
VHDL = [HERE / "vhdl" / name for name in ("fir.vhd", "fir_model.vhd", "fir_top.vhd")]


def tresso_vpi(host) -> str:
    return os.environ.get("VINDAR_TRESSO_VPI") or str(pathlib.Path(host.zelmar).with_name("tresso.vpi"))


@pytest.mark.parametrize("simulator, engine", [("icarus", "c"), ("icarus", "python"), ("ghdl", "python")])
@pytest.mark.parametrize("model, fails", [("fir", False), ("firfault", True)])
def test_fir(vindar_host, tmp_path, simulator, engine, model, fails):
    if shutil.which("iverilog" if simulator == "icarus" else "ghdl") is None:
        # CI installs both: there a skip would pass a run that checked nothing.
        (pytest.fail if os.environ.get("CI") else pytest.skip)(f"{simulator} is not installed")
    runner = runner_module.get_runner(simulator)
    if simulator == "icarus":
        runner.build(sources=VERILOG, hdl_toplevel="fir_top", build_dir=tmp_path, build_args=["-g2012"])
    else:
        runner.build(sources=VHDL, hdl_toplevel="fir_top", build_dir=tmp_path, build_args=["--std=08"])
    env = dict(vindar_host.env, FIR_SAMPLES="200", FIR_MODEL=model, VINDAR_ENGINE=engine,
               VINDAR_TRESSO_VPI=tresso_vpi(vindar_host))
    test = lambda: runner.test(hdl_toplevel="fir_top", test_module="test_fir", test_dir=tmp_path,  # noqa: E731
                               build_dir=tmp_path, extra_env=env, test_args=["--std=08"] if simulator == "ghdl" else [])
    if fails:
        # The runner ends a pytest test whose cocotb test failed with SystemExit; the results say why.
        with pytest.raises(SystemExit):
            test()
        results = "".join(path.read_text() for path in tmp_path.glob("*.result.xml"))
        assert "fir: 200 samples compared, " in results and " mismatches, first at " in results, results
    else:
        test()
