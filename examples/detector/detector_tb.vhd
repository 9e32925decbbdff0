-- detector_tb: drives the pattern detector with random bits and checks it against the model.
--
-- Generics (ghdl -r ... -gNAME=VALUE): cycles (1000), seed (1), model (the Zelmar function,
-- detector), vindar (the binding's transport, -pipe), vhdl_model (false: with true the model is a
-- second detector in VHDL and nothing is bound, for the benchmark's plain run).
-- Ends with one line: "detector: N cycles compared, M mismatches", and the first mismatch's time.
library ieee;
use ieee.std_logic_1164.all;
use ieee.math_real.all;
use std.textio.all;
use work.detector_types.all;

entity detector_tb is
  generic (
    cycles     : natural := 1000;
    seed       : positive := 1;
    model      : string := "detector";
    vindar     : string := "-pipe";
    vhdl_model : boolean := false
  );
end entity;

architecture bench of detector_tb is
  signal clk : std_logic := '0';
  signal rst : std_logic := '1';
  signal din : std_logic := '0';
  signal state_dut, state_model : detector_state;
  signal found_dut, found_model : std_logic;
  signal count_dut, count_model : integer range 0 to 255;
  signal running : boolean := true;
begin
  dut : entity work.detector port map (clk, rst, din, state_dut, found_dut, count_dut);

  in_vhdl : if vhdl_model generate
    model_instance : entity work.detector port map (clk, rst, din, state_model, found_model, count_model);
  end generate;
  in_zelmar : if not vhdl_model generate
    model_instance : entity work.detector_model(zelmar)
      generic map (model => model, options => vindar)
      port map (clk, rst, din, state_model, found_model, count_model);
  end generate;

  clk <= not clk after 5 ns when running;

  stimulus : process
    variable s1, s2 : positive := seed;
    variable r : real;
    variable compared, mismatches : natural := 0;
    variable first_text : line;
    variable l : line;
  begin
    s2 := seed + 7;
    -- Two edges in reset, then a new bit after each rising edge, checked at the falling edge.
    for i in 1 to 2 loop
      wait until falling_edge(clk);
    end loop;
    rst <= '0';
    for i in 1 to cycles loop
      uniform(s1, s2, r);
      din <= '1' when r > 0.5 else '0';
      wait until falling_edge(clk);
      compared := compared + 1;
      if state_dut /= state_model or found_dut /= found_model or count_dut /= count_model then
        if mismatches = 0 then
          write(first_text, "first at " & to_string(now / 1 ns) & " ns (design " &
                detector_state'image(state_dut) & " " & std_logic'image(found_dut) & " " &
                integer'image(count_dut) & ", model " & detector_state'image(state_model) & " " &
                std_logic'image(found_model) & " " & integer'image(count_model) & ")");
        end if;
        mismatches := mismatches + 1;
      end if;
    end loop;
    write(l, "detector: " & integer'image(compared) & " cycles compared, " & integer'image(mismatches) &
          " mismatches");
    if mismatches /= 0 then
      write(l, ", " & first_text.all);
    end if;
    writeline(output, l);
    running <= false;
    wait;
  end process;
end architecture;
