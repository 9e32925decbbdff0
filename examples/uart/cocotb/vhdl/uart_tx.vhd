-- uart_tx: the UART transmitter of ../../uart_tx.v in VHDL: 8 data bits, no parity, one stop bit,
-- each bit PRESCALE clocks long; a byte is taken when valid is high at a rising edge while idle.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

entity uart_tx is
  generic (PRESCALE : natural := 4);
  port (
    clk   : in std_logic;
    rst   : in std_logic;
    data  : in std_logic_vector(7 downto 0);
    valid : in std_logic;
    tx    : out std_logic;
    busy  : out std_logic
  );
end entity;

architecture rtl of uart_tx is
  signal frame : std_logic_vector(9 downto 0) := (others => '1');
  signal index : natural range 0 to 9 := 0;
  signal count : natural range 0 to PRESCALE - 1 := 0;
  signal sending : std_logic := '0';
begin
  busy <= sending;
  process (clk)
  begin
    if rising_edge(clk) then
      if rst = '1' then
        tx <= '1';
        sending <= '0';
        index <= 0;
        count <= 0;
      elsif sending = '0' then
        if valid = '1' then
          frame <= '1' & data & '0';
          tx <= '0';
          sending <= '1';
          index <= 0;
          count <= 0;
        end if;
      elsif count /= PRESCALE - 1 then
        count <= count + 1;
      else
        count <= 0;
        if index = 9 then
          sending <= '0';
          tx <= '1';
        else
          index <= index + 1;
          tx <= frame(index + 1);
        end if;
      end if;
    end if;
  end process;
end architecture;
