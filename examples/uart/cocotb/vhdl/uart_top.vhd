-- uart_top: the UART transmitter and its model's shell side by side, for the cocotb test (../test_uart.py).
library ieee;
use ieee.std_logic_1164.all;

entity uart_top is
  port (
    clk        : in std_logic;
    rst        : in std_logic;
    data       : in std_logic_vector(7 downto 0);
    valid      : in std_logic;
    tx_dut     : out std_logic;
    busy_dut   : out std_logic;
    tx_model   : out std_logic;
    busy_model : out std_logic
  );
end entity;

architecture structure of uart_top is
begin
  dut : entity work.uart_tx port map (clk => clk, rst => rst, data => data, valid => valid, tx => tx_dut,
                                      busy => busy_dut);
  model : entity work.uart_model port map (clk => clk, rst => rst, data => data, valid => valid, tx => tx_model,
                                           busy => busy_model);
end architecture;
