-- fir_model: the reference model's place, with the filter's ports and no body; the cocotb test binds
-- it to the Zelmar function fir, which drives y.
library ieee;
use ieee.std_logic_1164.all;

entity fir_model is
  port (
    clk : in std_logic;
    rst : in std_logic;
    x   : in std_logic_vector(15 downto 0);
    y   : out std_logic_vector(31 downto 0)
  );
end entity;

architecture shell of fir_model is
begin
end architecture;
