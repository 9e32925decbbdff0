-- The FIR example's check as a VHDL bench, for the benchmark's GHDL rows: random samples into the
-- filter and its output compared with the model at every falling edge, as examples/fir/fir_tb.v does.
-- The filter is fir_bench_filter, the example's filter (examples/fir/cocotb/vhdl/fir.vhd) computed in
-- integers: GHDL takes about 150 us a cycle for that one's eight numeric_std products, which would
-- bury what the rows differ by. The model is fir_bench_model: its architecture zelmar binds it
-- through the VHDL package tresso.zelmar (the configuration fir_bench_zelmar), its architecture shell
-- (fir_bench_shell) is played from a cocotb test, as the Verilog bench compiled with -DOTHER_MODEL is,
-- and its architecture vhdl (fir_bench_plain) is the filter again, the bench's cost with no binding.
-- Generics: samples (1000), vindar (the binding's transport, "-pipe").
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity fir_bench_filter is
  port (
    clk : in std_logic;
    rst : in std_logic;
    x   : in std_logic_vector(15 downto 0);
    y   : out std_logic_vector(31 downto 0)
  );
end entity;

architecture rtl of fir_bench_filter is
  type taps_t is array (0 to 7) of integer;
  constant c : taps_t := (3, -5, 12, 29, 29, 12, -5, 3);
begin
  process (clk)
    variable d : taps_t := (others => 0);  -- the newest sample first
    variable sum : integer;
  begin
    if rising_edge(clk) then
      if rst = '1' then
        d := (others => 0);
        y <= (others => '0');
      else
        d := to_integer(signed(x)) & d(0 to 6);
        sum := 0;
        for k in 0 to 7 loop
          sum := sum + c(k) * d(k);
        end loop;
        y <= std_logic_vector(to_signed(sum, 32));
      end if;
    end if;
  end process;
end architecture;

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

-- The model in VHDL, the filter itself: the bench's own cost, with nothing bound.
architecture vhdl of fir_bench_model is
begin
  filter : entity work.fir_bench_filter port map (clk => clk, rst => rst, x => x, y => y);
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
  dut : entity work.fir_bench_filter port map (clk => clk, rst => rst, x => x, y => y_dut);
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

configuration fir_bench_plain of fir_bench is
  for bench
    for model : fir_bench_model
      use entity work.fir_bench_model(vhdl);
    end for;
  end for;
end configuration;
