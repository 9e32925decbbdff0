-- The conformance test's design for the GHDL binding, the twin of design.v: the same ports, the same
-- bench events at the same times, and each change of y reported as design.v displays it.
library ieee; use ieee.std_logic_1164.all;
library tresso; use tresso.zelmar.all;
entity unit is
  generic (options : string := "");
  port (clk, s : in std_logic; a, b, f : in std_logic_vector(3 downto 0); y : out std_logic_vector(3 downto 0));
end entity;
architecture zelmar of unit is
  signal z : zelmar_link := zelmarcp(unit'path_name, "conf", options);
begin
  zelmar_reads(z, "clk", clk);
  zelmar_reads(z, "s", s);
  zelmar_reads(z, "a", a);
  zelmar_reads(z, "b", b);
  zelmar_reads(z, "f", f);
  zelmar_drives(z, "y", y);
  process begin
    wait on y;
    report "y=" & to_string(y) & " at " & integer'image(now / 1 ps);
  end process;
end architecture;

library ieee; use ieee.std_logic_1164.all;
entity conf_tb is generic (options : string := ""); end entity;
architecture bench of conf_tb is
  signal clk, s : std_logic := '0';
  signal a : std_logic_vector(3 downto 0) := "0001";
  signal b : std_logic_vector(3 downto 0) := "0000";
  signal y : std_logic_vector(3 downto 0);
begin
  u : entity work.unit generic map (options) port map (clk => clk, s => s, a => a, b => b, f => y, y => y);
  clk <= not clk after 5 ns when now < 50 ns;
  process begin
    wait for 12 ns; a <= "0011";
    -- At the rising edge at 15 ns, one delta cycle after it: the edge's call does not see it.
    wait for 3 ns; b <= "0101";
    wait for 7 ns; a <= "1XZ0";
    -- b and the strobe in one delta cycle.
    wait for 10 ns; b <= "1001"; s <= '1';
    wait;
  end process;
end architecture;
