-- detector_model: the reference model's place in the test bench, with the detector's ports.
--
-- The architecture zelmar binds the instance to the Zelmar function `model` as a component, so the
-- function plays it: it is called at each rising edge of clk with clk, rst and din, and drives state,
-- found and count. One bridge per port carries it; the state travels as its position, with the labels
-- of its type.
library ieee;
use ieee.std_logic_1164.all;
library tresso;
use tresso.zelmar.all;
use work.detector_types.all;

entity detector_model is
  generic (
    model   : string := "detector";
    options : string := "-pipe"
  );
  port (
    clk   : in std_logic;
    rst   : in std_logic;
    din   : in std_logic;
    state : out detector_state;
    found : out std_logic;
    count : out integer range 0 to 255
  );
end entity;

architecture zelmar of detector_model is
  signal zelmar : zelmar_link := zelmarcp(detector_model'path_name, model, options & " -rising clk");
  signal state_position : integer := 0;
begin
  zelmar_reads(zelmar, "clk", clk);
  zelmar_reads(zelmar, "rst", rst);
  zelmar_reads(zelmar, "din", din);
  zelmar_drives_enum(zelmar, "state", state_position);
  state_labels : for s in detector_state generate
    zelmar_label(zelmar, "state", detector_state'pos(s), detector_state'image(s));
  end generate;
  zelmar_drives(zelmar, "found", found);
  zelmar_drives(zelmar, "count", count, count'subtype'left, count'subtype'right);

  state <= detector_state'val(state_position);
end architecture;
