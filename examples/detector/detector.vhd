-- detector: finds the pattern 1011 in a serial bit stream, overlaps included (1011011 holds two).
--
-- At each rising edge of clk it takes din; found is '1' for the cycle after the edge that completed
-- the pattern, and count counts the patterns found, modulo 256. rst ('1' at an edge) starts over.
library ieee;
use ieee.std_logic_1164.all;
use work.detector_types.all;

entity detector is
  port (
    clk   : in std_logic;
    rst   : in std_logic;
    din   : in std_logic;
    state : out detector_state;
    found : out std_logic;
    count : out integer range 0 to 255
  );
end entity;

architecture rtl of detector is
  signal current : detector_state := idle;
  signal patterns : integer range 0 to 255 := 0;
begin
  state <= current;
  count <= patterns;

  process (clk)
  begin
    if rising_edge(clk) then
      found <= '0';
      if rst = '1' then
        current <= idle;
        patterns <= 0;
      else
        case current is
          when idle =>
            if din = '1' then current <= got1; end if;
          when got1 =>
            if din = '0' then current <= got10; end if;
          when got10 =>
            if din = '1' then current <= got101; else current <= idle; end if;
          when got101 =>
            if din = '1' then
              -- 1011: found; its last 1 may begin the next pattern.
              current <= got1;
              found <= '1';
              patterns <= (patterns + 1) mod 256;
            else
              current <= got10;  -- 1010 ends in 10
            end if;
        end case;
      end if;
    end if;
  end process;
end architecture;
