-- uart_model: the reference model's place, with the transmitter's ports and no body; the cocotb test
-- binds it to the Zelmar function uart, which drives tx and busy.
library ieee;
use ieee.std_logic_1164.all;

entity uart_model is
  port (
    clk   : in std_logic;
    rst   : in std_logic;
    data  : in std_logic_vector(7 downto 0);
    valid : in std_logic;
    tx    : out std_logic;
    busy  : out std_logic
  );
end entity;

architecture shell of uart_model is
begin
end architecture;
