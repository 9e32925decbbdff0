"""The cocotb examples (fir/cocotb, uart/cocotb) run by cocotb's runner under pytest, the way a cocotb
user runs them: the fixture vindar_host (from the vindar package) starts a private Zelmar host with a
Vindar server for each test and stops it afterwards, so no host is started by hand, and a model that
disagrees with the design fails the pytest test.

    VINDAR_ZELMAR=build/bin/zelmar VINDAR_PATH=build/bin pytest examples

The model runs on both engines: the C one through tresso.vpi on Icarus and tresso-ghdl.vpi on GHDL
($VINDAR_TRESSO_VPI and $VINDAR_TRESSO_GHDL_VPI, else the file beside the zelmar program), the Python
one in the vindar package.
"""

import os
import pathlib
import shutil

import pytest

runner_module = pytest.importorskip("cocotb_tools.runner")

HERE = pathlib.Path(__file__).resolve().parent

# Each example: its cocotb folder, top, test module, the variable of its model and of its length,
# the sources for Icarus and for GHDL, and the start of its verdict.
EXAMPLES = {
    "fir": (HERE / "fir" / "cocotb", "fir_top", "test_fir", "FIR_MODEL", "FIR_SAMPLES",
            ["fir/cocotb/fir_top.v", "fir/fir.v", "fir/fir_model.v"],
            ["fir/cocotb/vhdl/fir.vhd", "fir/cocotb/vhdl/fir_model.vhd", "fir/cocotb/vhdl/fir_top.vhd"],
            "fir: 200 samples compared, "),
    "uart": (HERE / "uart" / "cocotb", "uart_top", "test_uart", "UART_MODEL", "UART_CYCLES",
             ["uart/cocotb/uart_top.v", "uart/uart_tx.v", "uart/uart_model.v"],
             ["uart/cocotb/vhdl/uart_tx.vhd", "uart/cocotb/vhdl/uart_model.vhd", "uart/cocotb/vhdl/uart_top.vhd"],
             "uart: 200 cycles compared, "),
}


@pytest.mark.parametrize("simulator, engine",
                         [("icarus", "c"), ("icarus", "python"), ("ghdl", "c"), ("ghdl", "python")])
@pytest.mark.parametrize("faulty", [False, True], ids=["model", "faulty-model"])
@pytest.mark.parametrize("example", EXAMPLES)
def test_example(vindar_host, tmp_path, monkeypatch, example, faulty, simulator, engine):
    if shutil.which("iverilog" if simulator == "icarus" else "ghdl") is None:
        # CI installs both: there a skip would pass a run that checked nothing.
        (pytest.fail if os.environ.get("CI") else pytest.skip)(f"{simulator} is not installed")
    folder, top, module, model_variable, length_variable, verilog, vhdl, verdict = EXAMPLES[example]
    monkeypatch.syspath_prepend(str(folder))  # the runner hands the simulation this test's sys.path
    runner = runner_module.get_runner(simulator)
    sources = [HERE / source for source in (verilog if simulator == "icarus" else vhdl)]
    options = ["-g2012"] if simulator == "icarus" else ["--std=08"]
    runner.build(sources=sources, hdl_toplevel=top, build_dir=tmp_path, build_args=options)
    beside = pathlib.Path(vindar_host.zelmar)
    tresso = os.environ.get("VINDAR_TRESSO_VPI") or str(beside.with_name("tresso.vpi"))
    tresso_ghdl = os.environ.get("VINDAR_TRESSO_GHDL_VPI") or str(beside.with_name("tresso-ghdl.vpi"))
    env = dict(vindar_host.env, VINDAR_ENGINE=engine, VINDAR_TRESSO_VPI=tresso,
               VINDAR_TRESSO_GHDL_VPI=tresso_ghdl, **{
        model_variable: example + ("fault" if faulty else ""), length_variable: "200"})

    def test():
        runner.test(hdl_toplevel=top, test_module=module, test_dir=tmp_path, build_dir=tmp_path, extra_env=env,
                    test_args=options if simulator == "ghdl" else [])

    if faulty:
        # The runner ends a pytest test whose cocotb test failed with SystemExit; the results say why.
        with pytest.raises(SystemExit):
            test()
        results = "".join(path.read_text() for path in tmp_path.glob("*.result.xml"))
        assert verdict in results and " mismatches, first at " in results, results
    else:
        test()
