-- The design of the C engine's checks on GHDL (cocotb_ghdl_checks.py): shells that the Zelmar
-- function pyecho plays, among them ports that GHDL's VPI cannot carry.
library ieee;
use ieee.std_logic_1164.all;

entity failing is
  port (clk : in std_logic; why : in std_logic);
end entity;
architecture shell of failing is begin end architecture;

library ieee;
use ieee.std_logic_1164.all;
entity counting is
  port (clk : in std_logic; a : in std_logic_vector(7 downto 0); n : in integer; t : in std_logic_vector(63 downto 0);
        q : out std_logic_vector(7 downto 0));
end entity;
architecture shell of counting is begin end architecture;

library ieee;
use ieee.std_logic_1164.all;
entity lettered is
  port (clk : in std_logic; letter : in character);
end entity;
architecture shell of lettered is begin end architecture;

library ieee;
use ieee.std_logic_1164.all;
entity bussed is
  port (clk : in std_logic; bus_line : inout std_logic_vector(3 downto 0));
end entity;
architecture shell of bussed is begin end architecture;

library ieee;
use ieee.std_logic_1164.all;
entity ghdl_checks_top is
  port (clk : in std_logic; why : in std_logic; a : in std_logic_vector(7 downto 0); n : in integer;
        letter : in character);
end entity;
architecture structure of ghdl_checks_top is
  signal q : std_logic_vector(7 downto 0);
  signal bus_line : std_logic_vector(3 downto 0) := "ZZZZ";
begin
  f : entity work.failing port map (clk => clk, why => why);
  c : entity work.counting port map (clk => clk, a => a, n => n, t => (others => '0'), q => q);
  l : entity work.lettered port map (clk => clk, letter => letter);
  b : entity work.bussed port map (clk => clk, bus_line => bus_line);
end architecture;
