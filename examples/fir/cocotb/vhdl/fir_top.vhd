-- fir_top: the FIR filter and its model's shell side by side, for the cocotb test (../test_fir.py).
library ieee;
use ieee.std_logic_1164.all;

entity fir_top is
  port (
    clk     : in std_logic;
    rst     : in std_logic;
    x       : in std_logic_vector(15 downto 0);
    y_dut   : out std_logic_vector(31 downto 0);
    y_model : out std_logic_vector(31 downto 0)
  );
end entity;

architecture structure of fir_top is
begin
  dut : entity work.fir port map (clk => clk, rst => rst, x => x, y => y_dut);
  model : entity work.fir_model port map (clk => clk, rst => rst, x => x, y => y_model);
end architecture;
