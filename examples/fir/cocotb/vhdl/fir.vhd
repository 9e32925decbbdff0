-- fir: the example's 8-tap FIR filter in VHDL, the same design as ../../fir.v, for the cocotb test on
-- GHDL. On each rising clock edge the sample x enters the delay line and y becomes the sum of the
-- coefficients times the newest eight samples, x included. A high rst at an edge empties the line and
-- clears y.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity fir is
  port (
    clk : in std_logic;
    rst : in std_logic;
    x   : in std_logic_vector(15 downto 0);
    y   : out std_logic_vector(31 downto 0)
  );
end entity;

architecture rtl of fir is
  type coefficients_t is array (0 to 7) of integer;
  constant c : coefficients_t := (3, -5, 12, 29, 29, 12, -5, 3);
  type line_t is array (0 to 6) of signed(15 downto 0);
  signal d : line_t := (others => (others => '0'));
begin
  process (clk)
    variable sum : signed(31 downto 0);
  begin
    if rising_edge(clk) then
      if rst = '1' then
        d <= (others => (others => '0'));
        y <= (others => '0');
      else
        sum := resize(signed(x) * to_signed(c(0), 16), 32);
        for k in 0 to 6 loop
          sum := sum + resize(d(k) * to_signed(c(k + 1), 16), 32);
        end loop;
        y <= std_logic_vector(sum);
        d <= signed(x) & d(0 to 5);
      end if;
    end if;
  end process;
end architecture;
