-- The FIR example's check as a VHDL bench, for the benchmark's GHDL rows: random samples into the
-- filter (examples/fir/cocotb/vhdl/fir.vhd) and its output compared with the model at every falling
-- edge, as examples/fir/fir_tb.v does. The model is fir_bench_model: its architecture zelmar binds it
-- through the VHDL package tresso.zelmar (the configuration fir_bench_zelmar), its architecture shell
-- (fir_bench) is played from a cocotb test, as the Verilog bench compiled with -DOTHER_MODEL is.
-- Generics: samples (1000), vindar (the binding's transport, "-pipe").
library ieee;
use ieee.std_logic_1164.all;

entity fir_bench_model is
  generic (vindar : string := "-pipe");
  port (
    clk : in std_logic;
    rst : in std_logic;
    x   : in std_logic_vector(15 downto 0);
    y   : out std_logic_vector(31 downto 0)
  );
end entity;

architecture shell of fir_bench_model is
begin
end architecture;

library ieee;
use ieee.std_logic_1164.all;
library tresso;
use tresso.zelmar.all;

architecture zelmar of fir_bench_model is
  signal zelmar : zelmar_link := zelmarcp(fir_bench_model'path_name, "fir", vindar & " -rising clk");
begin
  zelmar_reads(zelmar, "clk", clk);
  zelmar_reads(zelmar, "rst", rst);
  zelmar_reads(zelmar, "x", x);
  zelmar_drives(zelmar, "y", y);
end architecture;

library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use ieee.math_real.all;

entity fir_bench is
  generic (samples : positive := 1000; vindar : string := "-pipe");
end entity;

architecture bench of fir_bench is
  component fir_bench_model is
    generic (vindar : string := "-pipe");
    port (clk : in std_logic; rst : in std_logic; x : in std_logic_vector(15 downto 0);
          y : out std_logic_vector(31 downto 0));
  end component;
  signal clk : std_logic := '0';
  signal rst : std_logic := '1';
  signal x : std_logic_vector(15 downto 0) := (others => '0');
  signal y_dut, y_model : std_logic_vector(31 downto 0);
begin
  dut : entity work.fir port map (clk => clk, rst => rst, x => x, y => y_dut);
  model : fir_bench_model generic map (vindar => vindar) port map (clk => clk, rst => rst, x => x, y => y_model);

  clk <= not clk after 5 ns;

  check : process
    variable seed1, seed2 : positive := 1;
    variable draw : real;
    variable mismatches : natural := 0;
  begin
    -- Two edges in reset, then one new sample after each falling edge.
    for i in 1 to 2 loop
      wait until falling_edge(clk);
    end loop;
    rst <= '0';
    for i in 1 to samples loop
      uniform(seed1, seed2, draw);
      x <= std_logic_vector(to_signed(integer(floor(draw * 65536.0)) - 32768, 16));
      wait until falling_edge(clk);
      if y_dut /= y_model then
        mismatches := mismatches + 1;
      end if;
    end loop;
    report "fir: " & integer'image(samples) & " samples compared, " & integer'image(mismatches) & " mismatches";
    -- The end of the run, as the Verilog bench's $finish: a cocotb test that waits on would keep it.
    std.env.finish;
    wait;
  end process;
end architecture;

configuration fir_bench_zelmar of fir_bench is
  for bench
    for model : fir_bench_model
      use entity work.fir_bench_model(zelmar);
    end for;
  end for;
end configuration;

configuration fir_bench_shell of fir_bench is
  for bench
    for model : fir_bench_model
      use entity work.fir_bench_model(shell);
    end for;
  end for;
end configuration;
