-- tresso.zelmar: binds a VHDL instance to a Zelmar function through Vindar, in GHDL (VHDL-2008).
--
-- A binding is a signal of type zelmar_link whose initial value makes it:
--
--   signal zelmar : zelmar_link := zelmarcp(model'path_name, "fir", "-pipe -rising clk");
--
-- and each port of the instance is carried by one bridge, a concurrent procedure call in the same
-- architecture that names the port and hands over its signal:
--
--   zelmar_reads(zelmar, "clk", clk);     -- the function reads clk
--   zelmar_drives(zelmar, "y", y);        -- the function drives y
--
-- The bridges do what GHDL lets no foreign code do: they see their signal's type, read its value at
-- each change and drive it. Everything else (the options, the connection, when the function is
-- called, the values it returns) lives in libtresso-ghdl.so.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;

package zelmar is
  -- The value of a link says which binding it belongs to; the library changes it to wake the
  -- bridges after a call.
  subtype zelmar_link is integer;

  -- The function plays the test bench of the instance (zelmartb) or the instance itself (zelmarcp).
  -- instance is the instance's 'path_name (or its full name with dots); options as for every
  -- binding: -socket [HOST:]PORT, -pipe, -rising PORT, -falling PORT, -sensitivity PORT, -start TIME.
  impure function zelmartb(instance : string; func : string; options : string := "") return zelmar_link;
  impure function zelmarcp(instance : string; func : string; options : string := "") return zelmar_link;
  -- Ends one binding, or every binding; the simulation goes on.
  procedure nozelmartb(signal link : in zelmar_link);
  procedure nozelmartb;

  -- Bridges. reads: the function sees the signal; drives: the function drives it; inout: both, the
  -- bridge driving 'Z' until the function gives the port a value.
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in std_ulogic);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out std_ulogic);
  procedure zelmar_inout(signal link : in zelmar_link; name : string; signal s : inout std_logic);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in std_ulogic_vector);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out std_ulogic_vector);
  procedure zelmar_inout(signal link : in zelmar_link; name : string; signal s : inout std_logic_vector);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in u_unsigned);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out u_unsigned);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in u_signed);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out u_signed);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in bit);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out bit);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in bit_vector);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out bit_vector);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in boolean);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out boolean);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in character);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out character);
  -- An integer port carries its subtype's range: pass s'subtype'left and s'subtype'right (a bridge
  -- only sees the type integer). Without them the range is integer's own.
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in integer;
                         left : integer := integer'low; right : integer := integer'high);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out integer;
                          left : integer := integer'low; right : integer := integer'high);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in real);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out real);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in time);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out time);

  -- Arrays of numbers, booleans and characters travel as one port of their dimensions: a vector
  -- of the predefined types (integer_vector, real_vector, boolean_vector, string), a matrix of the
  -- types below. An array type of the design's own converts to them (integer_vector(words),
  -- zelmar_integer_matrix(grid)), in a port map or a signal of the bridge's type beside it. An
  -- integer array carries its element subtype's range as an integer does (s'element'left,
  -- s'element'right of the design's own type).
  type zelmar_integer_matrix is array (natural range <>, natural range <>) of integer;
  type zelmar_real_matrix is array (natural range <>, natural range <>) of real;
  type zelmar_boolean_matrix is array (natural range <>, natural range <>) of boolean;
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in integer_vector;
                         left : integer := integer'low; right : integer := integer'high);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out integer_vector;
                          left : integer := integer'low; right : integer := integer'high);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in zelmar_integer_matrix;
                         left : integer := integer'low; right : integer := integer'high);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out zelmar_integer_matrix;
                          left : integer := integer'low; right : integer := integer'high);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in real_vector);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out real_vector);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in zelmar_real_matrix);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out zelmar_real_matrix);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in boolean_vector);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out boolean_vector);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in zelmar_boolean_matrix);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out zelmar_boolean_matrix);
  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in string);
  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out string);

  -- An enumeration of the design's own travels as its position ('pos) in an integer signal, and its
  -- labels are given once, one concurrent call per literal, best by a generate over the type:
  --
  --   state_labels : for v in state_t generate
  --     zelmar_label(zelmar, "state", state_t'pos(v), state_t'image(v));
  --   end generate;
  procedure zelmar_reads_enum(signal link : in zelmar_link; name : string; signal pos : in integer);
  procedure zelmar_drives_enum(signal link : in zelmar_link; name : string; signal pos : out integer);
  -- An array of such an enumeration, as the positions of its elements.
  procedure zelmar_reads_enum(signal link : in zelmar_link; name : string; signal pos : in integer_vector);
  procedure zelmar_drives_enum(signal link : in zelmar_link; name : string; signal pos : out integer_vector);
  procedure zelmar_reads_enum(signal link : in zelmar_link; name : string; signal pos : in zelmar_integer_matrix);
  procedure zelmar_drives_enum(signal link : in zelmar_link; name : string; signal pos : out zelmar_integer_matrix);
  procedure zelmar_label(signal link : in zelmar_link; name : string; pos : natural; image : string);
end package;

package body zelmar is
  -- The library's entry points. GHDL keeps a library's name to 32 characters: an install whose path
  -- fits names the library by its path here; otherwise the bare name is found on the library path
  -- (LD_LIBRARY_PATH).
  -- GHDL shows the line below when it cannot load the library, as the first of its messages.
  impure function tresso_bind  -- not loaded? LD_LIBRARY_PATH must name the folder of libtresso-ghdl.so
    (instance : string; func : string; options : string; as_component : integer) return integer;
  attribute foreign of tresso_bind : function is "VHPIDIRECT libtresso-ghdl.so tresso_bind";
  procedure tresso_unbind(link : integer);
  attribute foreign of tresso_unbind : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_unbind";
  -- way: 1 the function reads the port, 2 it drives it, 3 both; dims: 0 a single value, 1 a vector of
  -- outer elements, 2 a matrix of outer rows of inner elements. Answers the port's handle.
  impure function tresso_port(link : integer; name : string; kind : integer; way : integer; outer : integer;
                              dims : integer; left : integer; right : integer; inner : integer) return integer;
  attribute foreign of tresso_port : function is "VHPIDIRECT libtresso-ghdl.so tresso_port";
  procedure tresso_label(link : integer; name : string; pos : integer; image : string);
  attribute foreign of tresso_label : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_label";
  -- -1 while the simulation runs; the exit code once the binding has ended it.
  impure function tresso_exit_code return integer;
  attribute foreign of tresso_exit_code : function is "VHPIDIRECT libtresso-ghdl.so tresso_exit_code";

  procedure tresso_put_codes(handle : integer; codes : std_ulogic_vector);
  attribute foreign of tresso_put_codes : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_codes";
  procedure tresso_put_bits(handle : integer; bits : bit_vector);
  attribute foreign of tresso_put_bits : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_bits";
  procedure tresso_put_integer(handle : integer; value : integer);
  attribute foreign of tresso_put_integer : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_integer";
  procedure tresso_put_real(handle : integer; value : real);
  attribute foreign of tresso_put_real : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_real";
  procedure tresso_put_time(handle : integer; value : time);
  attribute foreign of tresso_put_time : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_time";
  procedure tresso_put_integers(handle : integer; values : integer_vector);
  attribute foreign of tresso_put_integers : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_integers";
  procedure tresso_put_reals(handle : integer; values : real_vector);
  attribute foreign of tresso_put_reals : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_reals";
  -- Booleans and characters are one byte each, as bits are.
  procedure tresso_put_booleans(handle : integer; values : boolean_vector);
  attribute foreign of tresso_put_booleans : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_bits";
  procedure tresso_put_string(handle : integer; text : string);
  attribute foreign of tresso_put_string : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_put_bits";

  -- 1 when the last call gave the port a value that no bridge has taken yet.
  impure function tresso_pending(handle : integer) return integer;
  attribute foreign of tresso_pending : function is "VHPIDIRECT libtresso-ghdl.so tresso_pending";
  procedure tresso_take_codes(handle : integer; codes : inout std_ulogic_vector);
  attribute foreign of tresso_take_codes : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_take_codes";
  procedure tresso_take_bits(handle : integer; bits : inout bit_vector);
  attribute foreign of tresso_take_bits : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_take_bits";
  impure function tresso_take_integer(handle : integer) return integer;
  attribute foreign of tresso_take_integer : function is "VHPIDIRECT libtresso-ghdl.so tresso_take_integer";
  impure function tresso_take_real(handle : integer) return real;
  attribute foreign of tresso_take_real : function is "VHPIDIRECT libtresso-ghdl.so tresso_take_real";
  impure function tresso_take_time(handle : integer) return time;
  attribute foreign of tresso_take_time : function is "VHPIDIRECT libtresso-ghdl.so tresso_take_time";
  procedure tresso_take_integers(handle : integer; values : inout integer_vector);
  attribute foreign of tresso_take_integers : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_take_integers";
  procedure tresso_take_reals(handle : integer; values : inout real_vector);
  attribute foreign of tresso_take_reals : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_take_reals";
  procedure tresso_take_booleans(handle : integer; values : inout boolean_vector);
  attribute foreign of tresso_take_booleans : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_take_bits";
  procedure tresso_take_string(handle : integer; text : inout string);
  attribute foreign of tresso_take_string : procedure is "VHPIDIRECT libtresso-ghdl.so tresso_take_bits";

  -- GHDL wants a body for a foreign subprogram; it never runs.
  impure function tresso_bind(instance : string; func : string; options : string; as_component : integer)
    return integer is begin return 0; end function;
  procedure tresso_unbind(link : integer) is begin end procedure;
  impure function tresso_port(link : integer; name : string; kind : integer; way : integer; outer : integer;
                              dims : integer; left : integer; right : integer; inner : integer) return integer is
    begin return -1; end function;
  procedure tresso_label(link : integer; name : string; pos : integer; image : string) is begin end procedure;
  impure function tresso_exit_code return integer is begin return 3; end function;
  procedure tresso_put_codes(handle : integer; codes : std_ulogic_vector) is begin end procedure;
  procedure tresso_put_bits(handle : integer; bits : bit_vector) is begin end procedure;
  procedure tresso_put_integer(handle : integer; value : integer) is begin end procedure;
  procedure tresso_put_real(handle : integer; value : real) is begin end procedure;
  procedure tresso_put_time(handle : integer; value : time) is begin end procedure;
  impure function tresso_pending(handle : integer) return integer is begin return 0; end function;
  procedure tresso_take_codes(handle : integer; codes : inout std_ulogic_vector) is begin end procedure;
  procedure tresso_take_bits(handle : integer; bits : inout bit_vector) is begin end procedure;
  impure function tresso_take_integer(handle : integer) return integer is begin return 0; end function;
  impure function tresso_take_real(handle : integer) return real is begin return 0.0; end function;
  impure function tresso_take_time(handle : integer) return time is begin return 0 fs; end function;
  procedure tresso_put_integers(handle : integer; values : integer_vector) is begin end procedure;
  procedure tresso_put_reals(handle : integer; values : real_vector) is begin end procedure;
  procedure tresso_put_booleans(handle : integer; values : boolean_vector) is begin end procedure;
  procedure tresso_put_string(handle : integer; text : string) is begin end procedure;
  procedure tresso_take_integers(handle : integer; values : inout integer_vector) is begin end procedure;
  procedure tresso_take_reals(handle : integer; values : inout real_vector) is begin end procedure;
  procedure tresso_take_booleans(handle : integer; values : inout boolean_vector) is begin end procedure;
  procedure tresso_take_string(handle : integer; text : inout string) is begin end procedure;

  -- Port kinds as the library knows them.
  constant kind_logic : integer := 1;
  constant kind_integer : integer := 2;
  constant kind_real : integer := 3;
  constant kind_time : integer := 4;
  constant kind_enum : integer := 5;
  constant kind_boolean : integer := 6;
  constant kind_bit : integer := 7;
  constant kind_character : integer := 8;
  constant way_reads : integer := 1;
  constant way_drives : integer := 2;
  constant way_both : integer := 3;

  impure function zelmartb(instance : string; func : string; options : string := "") return zelmar_link is
  begin
    return tresso_bind(instance, func, options, 0);
  end function;

  impure function zelmarcp(instance : string; func : string; options : string := "") return zelmar_link is
  begin
    return tresso_bind(instance, func, options, 1);
  end function;

  procedure nozelmartb(signal link : in zelmar_link) is
  begin
    tresso_unbind(link);
  end procedure;

  procedure nozelmartb is
  begin
    tresso_unbind(-1);
  end procedure;

  -- Every bridge wakes at each change of its link; that is also how the library ends the run, which
  -- foreign code cannot do itself.
  procedure check_end is
    constant code : integer := tresso_exit_code;
  begin
    if code >= 0 then
      std.env.finish(code);
      wait;
    end if;
  end procedure;

  impure function port_of(link : integer; name : string; kind : integer; way : integer; outer : integer := 1;
                          dims : integer := 0; left : integer := 0; right : integer := 0; inner : integer := 1)
    return integer is
  begin
    return tresso_port(link, name, kind, way, outer, dims, left, right, inner);
  end function;

  -- A matrix crosses row after row, its leftmost row first, as a vector of all its elements.
  function flat(m : zelmar_integer_matrix) return integer_vector is
    variable v : integer_vector(0 to m'length(1) * m'length(2) - 1);
    variable k : natural := 0;
  begin
    for i in m'range(1) loop
      for j in m'range(2) loop
        v(k) := m(i, j);
        k := k + 1;
      end loop;
    end loop;
    return v;
  end function;

  function flat(m : zelmar_real_matrix) return real_vector is
    variable v : real_vector(0 to m'length(1) * m'length(2) - 1);
    variable k : natural := 0;
  begin
    for i in m'range(1) loop
      for j in m'range(2) loop
        v(k) := m(i, j);
        k := k + 1;
      end loop;
    end loop;
    return v;
  end function;

  function flat(m : zelmar_boolean_matrix) return boolean_vector is
    variable v : boolean_vector(0 to m'length(1) * m'length(2) - 1);
    variable k : natural := 0;
  begin
    for i in m'range(1) loop
      for j in m'range(2) loop
        v(k) := m(i, j);
        k := k + 1;
      end loop;
    end loop;
    return v;
  end function;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in std_ulogic) is
    constant handle : integer := port_of(link, name, kind_logic, way_reads);
  begin
    check_end;
    tresso_put_codes(handle, (0 => s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_codes(handle, (0 => s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out std_ulogic) is
    constant handle : integer := port_of(link, name, kind_logic, way_drives);
    variable v : std_ulogic_vector(0 to 0);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_codes(handle, v);
        s <= v(0);
      end if;
    end loop;
  end procedure;

  procedure zelmar_inout(signal link : in zelmar_link; name : string; signal s : inout std_logic) is
    constant handle : integer := port_of(link, name, kind_logic, way_both);
    variable v : std_ulogic_vector(0 to 0);
  begin
    s <= 'Z';
    check_end;
    tresso_put_codes(handle, (0 => s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_codes(handle, (0 => s));
      end if;
      if tresso_pending(handle) /= 0 then
        tresso_take_codes(handle, v);
        s <= v(0);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in std_ulogic_vector) is
    constant handle : integer := port_of(link, name, kind_logic, way_reads, s'length, 1);
  begin
    check_end;
    tresso_put_codes(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_codes(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out std_ulogic_vector) is
    constant handle : integer := port_of(link, name, kind_logic, way_drives, s'length, 1);
    variable v : std_ulogic_vector(0 to s'length - 1);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_codes(handle, v);
        s <= v;
      end if;
    end loop;
  end procedure;

  procedure zelmar_inout(signal link : in zelmar_link; name : string; signal s : inout std_logic_vector) is
    constant handle : integer := port_of(link, name, kind_logic, way_both, s'length, 1);
    variable v : std_ulogic_vector(0 to s'length - 1);
  begin
    s <= (s'range => 'Z');
    check_end;
    tresso_put_codes(handle, std_ulogic_vector(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_codes(handle, std_ulogic_vector(s));
      end if;
      if tresso_pending(handle) /= 0 then
        tresso_take_codes(handle, v);
        s <= std_logic_vector(v);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in u_unsigned) is
    constant handle : integer := port_of(link, name, kind_logic, way_reads, s'length, 1);
  begin
    check_end;
    tresso_put_codes(handle, std_ulogic_vector(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_codes(handle, std_ulogic_vector(s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out u_unsigned) is
    constant handle : integer := port_of(link, name, kind_logic, way_drives, s'length, 1);
    variable v : std_ulogic_vector(0 to s'length - 1);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_codes(handle, v);
        s <= u_unsigned(v);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in u_signed) is
    constant handle : integer := port_of(link, name, kind_logic, way_reads, s'length, 1);
  begin
    check_end;
    tresso_put_codes(handle, std_ulogic_vector(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_codes(handle, std_ulogic_vector(s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out u_signed) is
    constant handle : integer := port_of(link, name, kind_logic, way_drives, s'length, 1);
    variable v : std_ulogic_vector(0 to s'length - 1);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_codes(handle, v);
        s <= u_signed(v);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in bit) is
    constant handle : integer := port_of(link, name, kind_bit, way_reads);
  begin
    check_end;
    tresso_put_bits(handle, (0 => s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_bits(handle, (0 => s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out bit) is
    constant handle : integer := port_of(link, name, kind_bit, way_drives);
    variable v : bit_vector(0 to 0);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_bits(handle, v);
        s <= v(0);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in bit_vector) is
    constant handle : integer := port_of(link, name, kind_bit, way_reads, s'length, 1);
  begin
    check_end;
    tresso_put_bits(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_bits(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out bit_vector) is
    constant handle : integer := port_of(link, name, kind_bit, way_drives, s'length, 1);
    variable v : bit_vector(0 to s'length - 1);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_bits(handle, v);
        s <= v;
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in boolean) is
    constant handle : integer := port_of(link, name, kind_boolean, way_reads);
  begin
    check_end;
    tresso_put_integer(handle, boolean'pos(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_integer(handle, boolean'pos(s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out boolean) is
    constant handle : integer := port_of(link, name, kind_boolean, way_drives);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        s <= boolean'val(tresso_take_integer(handle));
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in character) is
    constant handle : integer := port_of(link, name, kind_character, way_reads);
  begin
    check_end;
    tresso_put_integer(handle, character'pos(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_integer(handle, character'pos(s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out character) is
    constant handle : integer := port_of(link, name, kind_character, way_drives);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        s <= character'val(tresso_take_integer(handle));
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in integer;
                         left : integer := integer'low; right : integer := integer'high) is
    constant handle : integer := port_of(link, name, kind_integer, way_reads, 1, 0, left, right);
  begin
    check_end;
    tresso_put_integer(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_integer(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out integer;
                          left : integer := integer'low; right : integer := integer'high) is
    constant handle : integer := port_of(link, name, kind_integer, way_drives, 1, 0, left, right);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        -- The library has checked the value against the range, so no assignment fails here.
        s <= tresso_take_integer(handle);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in real) is
    constant handle : integer := port_of(link, name, kind_real, way_reads);
  begin
    check_end;
    tresso_put_real(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_real(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out real) is
    constant handle : integer := port_of(link, name, kind_real, way_drives);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        s <= tresso_take_real(handle);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in time) is
    constant handle : integer := port_of(link, name, kind_time, way_reads);
  begin
    check_end;
    tresso_put_time(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_time(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out time) is
    constant handle : integer := port_of(link, name, kind_time, way_drives);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        s <= tresso_take_time(handle);
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads_enum(signal link : in zelmar_link; name : string; signal pos : in integer) is
    constant handle : integer := port_of(link, name, kind_enum, way_reads);
  begin
    check_end;
    tresso_put_integer(handle, pos);
    loop
      wait on pos, link;
      check_end;
      if pos'event then
        tresso_put_integer(handle, pos);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives_enum(signal link : in zelmar_link; name : string; signal pos : out integer) is
    constant handle : integer := port_of(link, name, kind_enum, way_drives);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        pos <= tresso_take_integer(handle);
      end if;
    end loop;
  end procedure;

  procedure integers_reads(signal link : in zelmar_link; name : string; kind : integer; signal s : in integer_vector;
                           left : integer; right : integer) is
    constant handle : integer := port_of(link, name, kind, way_reads, s'length, 1, left, right);
  begin
    check_end;
    tresso_put_integers(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_integers(handle, s);
      end if;
    end loop;
  end procedure;

  procedure integers_drives(signal link : in zelmar_link; name : string; kind : integer;
                            signal s : out integer_vector; left : integer; right : integer) is
    constant handle : integer := port_of(link, name, kind, way_drives, s'length, 1, left, right);
    variable v : integer_vector(0 to s'length - 1);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_integers(handle, v);
        s <= v;
      end if;
    end loop;
  end procedure;

  procedure integers_reads(signal link : in zelmar_link; name : string; kind : integer;
                           signal s : in zelmar_integer_matrix; left : integer; right : integer) is
    constant handle : integer := port_of(link, name, kind, way_reads, s'length(1), 2, left, right, s'length(2));
  begin
    check_end;
    tresso_put_integers(handle, flat(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_integers(handle, flat(s));
      end if;
    end loop;
  end procedure;

  procedure integers_drives(signal link : in zelmar_link; name : string; kind : integer;
                            signal s : out zelmar_integer_matrix; left : integer; right : integer) is
    constant handle : integer := port_of(link, name, kind, way_drives, s'length(1), 2, left, right, s'length(2));
    variable v : integer_vector(0 to s'length(1) * s'length(2) - 1);
    variable m : zelmar_integer_matrix(s'range(1), s'range(2));
    variable k : natural;
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_integers(handle, v);
        k := 0;
        for i in m'range(1) loop
          for j in m'range(2) loop
            m(i, j) := v(k);
            k := k + 1;
          end loop;
        end loop;
        s <= m;
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in integer_vector;
                         left : integer := integer'low; right : integer := integer'high) is
  begin
    integers_reads(link, name, kind_integer, s, left, right);
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out integer_vector;
                          left : integer := integer'low; right : integer := integer'high) is
  begin
    -- The library has checked every value against the range, so no assignment fails here.
    integers_drives(link, name, kind_integer, s, left, right);
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in zelmar_integer_matrix;
                         left : integer := integer'low; right : integer := integer'high) is
  begin
    integers_reads(link, name, kind_integer, s, left, right);
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out zelmar_integer_matrix;
                          left : integer := integer'low; right : integer := integer'high) is
  begin
    integers_drives(link, name, kind_integer, s, left, right);
  end procedure;

  procedure zelmar_reads_enum(signal link : in zelmar_link; name : string; signal pos : in integer_vector) is
  begin
    integers_reads(link, name, kind_enum, pos, 0, 0);
  end procedure;

  procedure zelmar_drives_enum(signal link : in zelmar_link; name : string; signal pos : out integer_vector) is
  begin
    integers_drives(link, name, kind_enum, pos, 0, 0);
  end procedure;

  procedure zelmar_reads_enum(signal link : in zelmar_link; name : string; signal pos : in zelmar_integer_matrix) is
  begin
    integers_reads(link, name, kind_enum, pos, 0, 0);
  end procedure;

  procedure zelmar_drives_enum(signal link : in zelmar_link; name : string;
                               signal pos : out zelmar_integer_matrix) is
  begin
    integers_drives(link, name, kind_enum, pos, 0, 0);
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in real_vector) is
    constant handle : integer := port_of(link, name, kind_real, way_reads, s'length, 1);
  begin
    check_end;
    tresso_put_reals(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_reals(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out real_vector) is
    constant handle : integer := port_of(link, name, kind_real, way_drives, s'length, 1);
    variable v : real_vector(0 to s'length - 1);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_reals(handle, v);
        s <= v;
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in zelmar_real_matrix) is
    constant handle : integer := port_of(link, name, kind_real, way_reads, s'length(1), 2, 0, 0, s'length(2));
  begin
    check_end;
    tresso_put_reals(handle, flat(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_reals(handle, flat(s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out zelmar_real_matrix) is
    constant handle : integer := port_of(link, name, kind_real, way_drives, s'length(1), 2, 0, 0, s'length(2));
    variable v : real_vector(0 to s'length(1) * s'length(2) - 1);
    variable m : zelmar_real_matrix(s'range(1), s'range(2));
    variable k : natural;
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_reals(handle, v);
        k := 0;
        for i in m'range(1) loop
          for j in m'range(2) loop
            m(i, j) := v(k);
            k := k + 1;
          end loop;
        end loop;
        s <= m;
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in boolean_vector) is
    constant handle : integer := port_of(link, name, kind_boolean, way_reads, s'length, 1);
  begin
    check_end;
    tresso_put_booleans(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_booleans(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out boolean_vector) is
    constant handle : integer := port_of(link, name, kind_boolean, way_drives, s'length, 1);
    variable v : boolean_vector(0 to s'length - 1);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_booleans(handle, v);
        s <= v;
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in zelmar_boolean_matrix) is
    constant handle : integer := port_of(link, name, kind_boolean, way_reads, s'length(1), 2, 0, 0, s'length(2));
  begin
    check_end;
    tresso_put_booleans(handle, flat(s));
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_booleans(handle, flat(s));
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out zelmar_boolean_matrix) is
    constant handle : integer := port_of(link, name, kind_boolean, way_drives, s'length(1), 2, 0, 0, s'length(2));
    variable v : boolean_vector(0 to s'length(1) * s'length(2) - 1);
    variable m : zelmar_boolean_matrix(s'range(1), s'range(2));
    variable k : natural;
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_booleans(handle, v);
        k := 0;
        for i in m'range(1) loop
          for j in m'range(2) loop
            m(i, j) := v(k);
            k := k + 1;
          end loop;
        end loop;
        s <= m;
      end if;
    end loop;
  end procedure;

  procedure zelmar_reads(signal link : in zelmar_link; name : string; signal s : in string) is
    constant handle : integer := port_of(link, name, kind_character, way_reads, s'length, 1);
  begin
    check_end;
    tresso_put_string(handle, s);
    loop
      wait on s, link;
      check_end;
      if s'event then
        tresso_put_string(handle, s);
      end if;
    end loop;
  end procedure;

  procedure zelmar_drives(signal link : in zelmar_link; name : string; signal s : out string) is
    constant handle : integer := port_of(link, name, kind_character, way_drives, s'length, 1);
    variable v : string(1 to s'length);
  begin
    loop
      check_end;
      wait on link;
      check_end;
      if tresso_pending(handle) /= 0 then
        tresso_take_string(handle, v);
        s <= v;
      end if;
    end loop;
  end procedure;

  procedure zelmar_label(signal link : in zelmar_link; name : string; pos : natural; image : string) is
  begin
    tresso_label(link, name, pos, image);
    -- Given once; the implied process would otherwise run again at every change of the link.
    wait;
  end procedure;
end package body;
