// Every VHDL type that a bridge carries crosses libtresso-ghdl.so in both directions as its own port
// type (std_logic's nine values, vectors of either direction, integer subtypes with their range,
// reals, times, booleans, bits, characters, enumerations of one and four bytes with their labels),
// and an inout bus resolves with the design's own driver; arrays of integers, reals, booleans,
// characters (string) and enumerations as one port of their dimensions; against a real host and
// server.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "support/vhdl_design.h"
#include "support/vindar_host.h"
#include "support/port_fields.h"

namespace vindar::test {
namespace {

// The test bench binding sees the instance's outputs (o_*) and drives its inputs (i_*); io goes both
// ways. wide has more literals than one byte can number. The instance prints what reached it.
const char* design = R"(
package types is
  type color is (red, green, blue);
  type wide is (@WIDE@);
end package;

library ieee; use ieee.std_logic_1164.all; use ieee.numeric_std.all;
use work.types.all;
entity dut is
  port (
    o_sl : out std_logic; o_sv : out std_logic_vector(8 downto 0); o_su : out std_ulogic_vector(0 to 3);
    o_un : out unsigned(3 downto 0); o_bt : out bit; o_bv : out bit_vector(2 downto 0); o_bo : out boolean;
    o_ch : out character; o_int : out integer range -5 to 10; o_re : out real; o_tm : out time;
    o_en : out color; o_wd : out wide;
    i_sl : in std_logic; i_sv : in std_logic_vector(0 to 8); i_sg : in signed(3 downto 0); i_bt : in bit;
    i_bv : in bit_vector(0 to 2); i_bo : in boolean; i_ch : in character; i_int : in integer range 0 to 100;
    i_re : in real; i_tm : in time; i_en : in color; i_wd : in wide;
    io : inout std_logic_vector(3 downto 0));
end entity;
architecture a of dut is
begin
  o_sl <= 'Z'; o_sv <= "UX01ZWLH-"; o_su <= "10HL"; o_un <= "1010"; o_bt <= '1'; o_bv <= "110";
  o_bo <= true; o_ch <= 'q'; o_int <= -3; o_re <= 2.25; o_tm <= 7 ns; o_en <= blue; o_wd <= w257;
  io <= "ZZ10";
  process begin
    wait for 3 ns;
    report "seen i_sl=" & to_string(i_sl) & " i_sv=" & to_string(i_sv) & " i_sg=" & to_string(i_sg) &
           " i_bt=" & to_string(i_bt) & " i_bv=" & to_string(i_bv) & " i_bo=" & to_string(i_bo) &
           " i_ch=" & i_ch & " i_int=" & to_string(i_int) & " i_re=" & to_string(i_re) &
           " i_tm=" & to_string(i_tm) & " i_en=" & to_string(i_en) & " i_wd=" & to_string(i_wd) &
           " io=" & to_string(io) & " end";
    wait;
  end process;
end architecture;

library ieee; use ieee.std_logic_1164.all; use ieee.numeric_std.all;
library tresso; use tresso.zelmar.all;
use work.types.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal o_sl : std_logic; signal o_sv : std_logic_vector(8 downto 0); signal o_su : std_ulogic_vector(0 to 3);
  signal o_un : unsigned(3 downto 0); signal o_bt : bit; signal o_bv : bit_vector(2 downto 0);
  signal o_bo : boolean; signal o_ch : character; signal o_int : integer range -5 to 10; signal o_re : real;
  signal o_tm : time; signal o_en : color; signal o_wd : wide;
  signal i_sl : std_logic; signal i_sv : std_logic_vector(0 to 8); signal i_sg : signed(3 downto 0);
  signal i_bt : bit; signal i_bv : bit_vector(0 to 2); signal i_bo : boolean; signal i_ch : character;
  signal i_int : integer range 0 to 100; signal i_re : real; signal i_tm : time; signal i_en : color;
  signal i_wd : wide;
  signal io : std_logic_vector(3 downto 0);
  signal o_en_pos, o_wd_pos, i_en_pos, i_wd_pos : integer := 0;
  signal z : zelmar_link := zelmartb(tb'path_name & "d", "ports", options);
begin
  d : entity work.dut port map (o_sl, o_sv, o_su, o_un, o_bt, o_bv, o_bo, o_ch, o_int, o_re, o_tm, o_en, o_wd,
                                i_sl, i_sv, i_sg, i_bt, i_bv, i_bo, i_ch, i_int, i_re, i_tm, i_en, i_wd, io);
  o_en_pos <= color'pos(o_en);
  o_wd_pos <= wide'pos(o_wd);
  i_en <= color'val(i_en_pos);
  i_wd <= wide'val(i_wd_pos);

  zelmar_reads(z, "o_sl", o_sl); zelmar_reads(z, "o_sv", o_sv); zelmar_reads(z, "o_su", o_su);
  zelmar_reads(z, "o_un", o_un); zelmar_reads(z, "o_bt", o_bt); zelmar_reads(z, "o_bv", o_bv);
  zelmar_reads(z, "o_bo", o_bo); zelmar_reads(z, "o_ch", o_ch);
  zelmar_reads(z, "o_int", o_int, o_int'subtype'left, o_int'subtype'right);
  zelmar_reads(z, "o_re", o_re); zelmar_reads(z, "o_tm", o_tm);
  zelmar_reads_enum(z, "o_en", o_en_pos); zelmar_reads_enum(z, "o_wd", o_wd_pos);
  zelmar_drives(z, "i_sl", i_sl); zelmar_drives(z, "i_sv", i_sv); zelmar_drives(z, "i_sg", i_sg);
  zelmar_drives(z, "i_bt", i_bt); zelmar_drives(z, "i_bv", i_bv); zelmar_drives(z, "i_bo", i_bo);
  zelmar_drives(z, "i_ch", i_ch); zelmar_drives(z, "i_int", i_int, i_int'subtype'left, i_int'subtype'right);
  zelmar_drives(z, "i_re", i_re); zelmar_drives(z, "i_tm", i_tm);
  zelmar_drives_enum(z, "i_en", i_en_pos); zelmar_drives_enum(z, "i_wd", i_wd_pos);
  zelmar_inout(z, "io", io);
  en_labels : for v in color generate
    zelmar_label(z, "o_en", color'pos(v), color'image(v));
    zelmar_label(z, "i_en", color'pos(v), color'image(v));
  end generate;
  wd_labels : for v in wide generate
    zelmar_label(z, "o_wd", wide'pos(v), wide'image(v));
    zelmar_label(z, "i_wd", wide'pos(v), wide'image(v));
  end generate;
end architecture;
)";

// Fills the placeholder with w0 to w299. Positions above 255 do not fit one byte, and the test
// uses two of them: if only the low byte crossed, w257 would arrive as w1 (257 - 256) and w299 as
// w43.
std::string withWideType() {
    std::string literals;
    // The comma goes before each literal but the first, giving "w0, w1, w2", since VHDL allows no
    // trailing comma in the list.
    for (int i = 0; i < 300; ++i)
        literals += (i != 0 ? ", w" : "w") + std::to_string(i);
    std::string text = design;
    // 6 is the length of @WIDE@, which must occur in the design: replace() throws if find()
    // returns npos.
    text.replace(text.find("@WIDE@"), 6, literals);
    return text;
}

// One cell array of texts, joined by spaces.
std::string cellTexts(const zxArray* cell) {
    std::string joined;
    // A missing field or another class becomes a text of its own, so a failed comparison shows
    // what happened instead of the test crashing.
    if (cell == nullptr || !zxIsCell(cell))
        return "(no cell)";
    for (std::size_t i = 0; i < zxGetNumberOfElements(cell); ++i) {
        // The text is a copy that has to be freed here. A cell that gives none still adds "?", so
        // the number of entries stays right.
        char* text = zxArrayToString(zxGetCell(cell, i));
        joined += (i != 0 ? " " : "") + std::string(text != nullptr ? text : "?");
        zxFree(text);
    }
    return joined;
}

// What the function saw, kept as strings and numbers so that nothing points into the arguments
// once a call has returned. The function fills it and the test reads it, both under the same lock.
struct seenC {
    std::map<std::string, std::string> texts;
    std::map<std::string, numberC> numbers;
    // io[0] is the bus at the first call, io[1] at the later one; the other strings come from the
    // description of the ports in the third argument.
    std::string types, enLabels, wdLabelsEnd, chLabelSize, io[2], inNames, outNames, inoutNames;
    numberC intLeft, intRight;
    // Also tells the function which call it is in: it is raised in the middle of the function, so
    // it is 0 before that point and 1 after it in the first call.
    int calls = 0;
};

// Runs the bench with two calls, at 1 ns and 2 ns, and checks each direction where it arrives: the
// simulator's side by the line the instance reports at 3 ns, Zelmar's side by what the function
// stored in seen.
TEST(PortValues, EveryTypeCrossesBothWays) {
    if (!haveGhdl())
        GTEST_SKIP() << "GHDL or libtresso-ghdl.so is not there";
    vindarHostC host;
    std::mutex lock;
    seenC seen;
    host.host.defineFunction("ports", [&](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        // The checks at the end of the test take the same lock before they read seen.
        std::lock_guard<std::mutex> hold(lock);
        const zxArray* p = prhs[0];
        // The instance assigns its outputs once at the start, so by 1 ns they have settled, the
        // positions of the enumerations included. A second look at them would add nothing; only io
        // changes between the calls.
        if (seen.calls == 0) {
            // These ports arrive as text: logic values and bits as characters, booleans and
            // enumerations as their labels.
            for (const char* name : {"o_sl", "o_sv", "o_su", "o_un", "o_bt", "o_bv", "o_bo", "o_ch", "o_en", "o_wd"})
                seen.texts[name] = fieldText(p, name);
            // These arrive as numbers, and the class is stored with the value because the checks
            // ask for both.
            for (const char* name : {"o_int", "o_re", "o_tm"})
                seen.numbers[name] = fieldNumber(p, name);
            // The description of the ports is the third argument. If it did not come, the strings
            // below would stay empty and the checks at the end would fail.
            if (nrhs == 3) {
                // Directions are named from the instance's side: what the bench reads is "out",
                // what it drives is "in". Each of the three is a struct with one field for each
                // port.
                const zxArray* out = zxGetField(prhs[2], 0, "out");
                seen.outNames = fieldNames(out);
                seen.inNames = fieldNames(zxGetField(prhs[2], 0, "in"));
                seen.inoutNames = fieldNames(zxGetField(prhs[2], 0, "inout"));
                // Each type is followed by a space, the last one too, which is why the expected
                // text ends with one.
                for (const char* name : {"o_sl", "o_sv", "o_bt", "o_bo", "o_ch", "o_int", "o_re", "o_tm", "o_en", "o_wd"})
                    seen.types += fieldText(zxGetField(out, 0, name), "type") + " ";
                // The bounds the bench passes to zelmar_reads from o_int'subtype, here -5 and 10.
                seen.intLeft = fieldNumber(zxGetField(out, 0, "o_int"), "left");
                seen.intRight = fieldNumber(zxGetField(out, 0, "o_int"), "right");
                seen.enLabels = cellTexts(zxGetField(zxGetField(out, 0, "o_en"), 0, "label"));
                const std::string wd = cellTexts(zxGetField(zxGetField(out, 0, "o_wd"), 0, "label"));
                // Keeps the last two labels. The inner rfind finds the last space, the outer one
                // the space before it, and the text after that is taken: "w297 w298 w299" gives
                // "w298 w299".
                seen.wdLabelsEnd = wd.substr(wd.rfind(' ', wd.rfind(' ') - 1) + 1);
                // Only the number of labels is kept, as the character type has many that do not
                // print.
                seen.chLabelSize = std::to_string(zxGetNumberOfElements(zxGetField(zxGetField(out, 0, "o_ch"), 0, "label")));
            }
        }
        // The first call writes io[0] and a later one io[1]. The min keeps an unexpected third
        // call inside the array, and the check of the count then reports it.
        seen.io[std::min(seen.calls, 1)] = fieldText(p, "io");
        // Raised after the index above has used it, so the test for 1 further down means the first
        // call.
        ++seen.calls;
        const char* names[] = {"i_sl", "i_sv", "i_sg", "i_bt", "i_bv", "i_bo", "i_ch",
                               "i_int", "i_re", "i_tm", "i_en", "i_wd", "io"};
        // 13 must match the number of names above. Each of these ports gets a value, in both
        // calls.
        plhs[0] = zxCreateStructMatrix(1, 1, 13, names);
        zxSetField(plhs[0], 0, "i_sl", zxCreateString("H"));
        // The nine values in the reverse order of o_sv, for a vector that counts up where o_sv
        // counts down. A reversal on the way would show, since neither text reads the same
        // backwards.
        zxSetField(plhs[0], 0, "i_sv", zxCreateString("-HLWZ10XU"));
        // A signed vector crosses as its bits, not as the number they stand for.
        zxSetField(plhs[0], 0, "i_sg", zxCreateString("1001"));
        zxSetField(plhs[0], 0, "i_bt", zxCreateString("1"));
        zxSetField(plhs[0], 0, "i_bv", zxCreateString("011"));
        zxSetField(plhs[0], 0, "i_bo", zxCreateString("true"));
        zxSetField(plhs[0], 0, "i_ch", zxCreateString("Q"));
        // Inside the subtype's range of 0 to 100; a value outside it would end the run.
        zxSetField(plhs[0], 0, "i_int", int32Scalar(99));
        zxSetField(plhs[0], 0, "i_re", zxCreateDoubleScalar(-0.5));
        zxSetField(plhs[0], 0, "i_tm", zxCreateDoubleScalar(4.5e-9));  // seconds: 4500000 fs
        zxSetField(plhs[0], 0, "i_en", zxCreateString("green"));
        // The last literal, at position 299, so the label has to be turned into a position of more
        // than one byte.
        zxSetField(plhs[0], 0, "i_wd", zxCreateString("w299"));
        // The design drives ZZ10 on the same bus. Z gives way to the other driver in each place,
        // so L, H, 1 and 0 remain and the bus reads LH10.
        zxSetField(plhs[0], 0, "io", zxCreateString("LHZZ"));
        // A second call at 2 ns shows what io holds once both drivers are on it.
        if (nlhs > 1)
            plhs[1] = seen.calls == 1 ? zxCreateDoubleScalar(2e-9) : zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::uint16_t port = host.startSocketServer();
    vhdlDesignC sim(withWideType());
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    // -start is the only trigger: it makes the call at 1 ns, and the time in that call's second
    // output makes the one at 2 ns. Both come before the report at 3 ns.
    auto run = sim.start("tb", {"-goptions=-socket " + std::to_string(port) + " -start 1ns"});
    // The run must end by itself with 0. If it does not, the values below mean little, so the test
    // stops here.
    ASSERT_EQ(run->finish(), 0) << run->out();

    // Into the simulator: std_logic's nine values, left to right whatever the range's direction, the
    // time as femtoseconds, both enumerations by their labels, io resolved with the design's driver.
    EXPECT_NE(run->out().find("seen i_sl=H i_sv=-HLWZ10XU i_sg=1001 i_bt=1 i_bv=011 i_bo=true i_ch=Q i_int=99 "
                              "i_re=-5.0e-1 i_tm=4500000 fs i_en=green i_wd=w299 io=LH10 end"),
              std::string::npos)
        << run->out();

    // Waits for the simulator's connection to be gone before the results are read, and does so
    // before taking the lock, which a call still going on would need.
    EXPECT_TRUE(host.waitConnections(0));
    std::lock_guard<std::mutex> hold(lock);
    // One call from -start and one from the returned time. The second call returns an empty time,
    // so there is no third.
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.texts["o_sl"], "Z");
    // The leftmost element comes first, although the range of o_sv runs from 8 down to 0.
    EXPECT_EQ(seen.texts["o_sv"], "UX01ZWLH-");
    EXPECT_EQ(seen.texts["o_su"], "10HL");
    EXPECT_EQ(seen.texts["o_un"], "1010");
    EXPECT_EQ(seen.texts["o_bt"], "1");
    EXPECT_EQ(seen.texts["o_bv"], "110");
    EXPECT_EQ(seen.texts["o_bo"], "true");
    EXPECT_EQ(seen.texts["o_ch"], "q");
    EXPECT_EQ(seen.texts["o_en"], "blue");
    EXPECT_EQ(seen.texts["o_wd"], "w257");
    // An integer port arrives as int32 and a real as double, so the class is checked as well as
    // the value.
    EXPECT_EQ(seen.numbers["o_int"].classId, zxINT32_CLASS);
    EXPECT_EQ(seen.numbers["o_int"].value, -3);
    EXPECT_EQ(seen.numbers["o_re"].classId, zxDOUBLE_CLASS);
    EXPECT_EQ(seen.numbers["o_re"].value, 2.25);
    // The time is given in seconds, and 7e-9 has no exact binary form, so the comparison allows
    // for rounding. The values -3 and 2.25 are exact and need no such room.
    EXPECT_DOUBLE_EQ(seen.numbers["o_tm"].value, 7e-9);
    // A vector has the type of its elements: o_sv is std_logic like o_sl. Bits and characters are
    // both "cliteral", and a boolean counts as an enumeration.
    EXPECT_EQ(seen.types, "std_logic std_logic cliteral enum cliteral integer real time enum enum ");
    EXPECT_EQ(seen.intLeft.value, -5);
    EXPECT_EQ(seen.intRight.value, 10);
    // Labels come in the order of their positions, as the bench gave them with zelmar_label.
    EXPECT_EQ(seen.enLabels, "red green blue");
    // The end of the list shows that labels past position 255 were taken too.
    EXPECT_EQ(seen.wdLabelsEnd, "w298 w299");
    // VHDL's character type has 256 values, and the bench gives no labels for it: they come with
    // the port.
    EXPECT_EQ(seen.chLabelSize, "256");
    // The bridge drives Z until the function gives io a value, so the first call sees the design's.
    EXPECT_EQ(seen.io[0], "ZZ10");
    // At 2 ns the bridge's LHZZ from the first call and the design's ZZ10 are both on the bus.
    EXPECT_EQ(seen.io[1], "LH10");
    // The names come in the order of the entity's ports, which is also the order of the bridges in
    // the bench.
    EXPECT_EQ(seen.outNames, "o_sl o_sv o_su o_un o_bt o_bv o_bo o_ch o_int o_re o_tm o_en o_wd");
    EXPECT_EQ(seen.inNames, "i_sl i_sv i_sg i_bt i_bv i_bo i_ch i_int i_re i_tm i_en i_wd");
    EXPECT_EQ(seen.inoutNames, "io");
}

// Arrays of the design's own types reach the bridges converted in the port map (integers) or through
// positions (enumerations); the predefined vectors and the package's matrices directly.
const char* arrayDesign = R"(
library tresso; use tresso.zelmar.all;
package types is
  type color is (red, green, blue);
  type words is array (0 to 3) of integer range 0 to 255;
  type grid is array (0 to 1, 0 to 2) of integer range -9 to 9;
  type colors is array (1 to 3) of color;
  type color_grid is array (0 to 1, 0 to 2) of color;
end package;

library tresso; use tresso.zelmar.all;
use work.types.all;
entity dut is
  port (
    o_w : out words; o_g : out grid; o_r : out real_vector(0 to 2); o_rm : out zelmar_real_matrix(0 to 1, 0 to 1);
    o_b : out boolean_vector(3 downto 0); o_bm : out zelmar_boolean_matrix(0 to 1, 0 to 1);
    o_s : out string(1 to 5); o_c : out colors; o_cg : out color_grid;
    i_w : in words; i_g : in grid; i_r : in real_vector(0 to 2); i_rm : in zelmar_real_matrix(0 to 1, 0 to 1);
    i_b : in boolean_vector(3 downto 0); i_bm : in zelmar_boolean_matrix(0 to 1, 0 to 1);
    i_s : in string(1 to 5); i_c : in colors);
end entity;
architecture a of dut is
  function image(v : integer_vector) return string is
  begin
    if v'length = 0 then return ""; end if;
    return integer'image(v(v'left)) & " " & image(v(v'left + 1 to v'right));
  end function;
begin
  o_w <= (1, 2, 254, 255); o_g <= ((1, 2, 3), (-4, -5, -6)); o_r <= (0.5, -1.25, 3.0e10);
  o_rm <= ((1.0, 2.0), (3.0, 4.0)); o_b <= (true, false, false, true); o_bm <= ((true, false), (false, false));
  o_s <= "Hi yo"; o_c <= (blue, red, green); o_cg <= ((red, red, blue), (green, blue, green));
  process begin
    wait for 3 ns;
    report "seen i_w=" & image(integer_vector(i_w)) & "i_g=" & integer'image(i_g(0, 0)) & integer'image(i_g(0, 2)) &
           integer'image(i_g(1, 0)) & integer'image(i_g(1, 2)) & " i_r=" & to_string(i_r(0)) & " " & to_string(i_r(2)) &
           " i_rm=" & to_string(i_rm(0, 1)) & " " & to_string(i_rm(1, 0)) & " i_b=" & to_string(i_b(3)) & to_string(i_b(2)) &
           to_string(i_b(1)) & to_string(i_b(0)) &
           " i_bm=" & to_string(i_bm(0, 0)) & to_string(i_bm(0, 1)) & to_string(i_bm(1, 0)) & to_string(i_bm(1, 1)) &
           " i_s=" & i_s & " i_c=" & to_string(i_c(1)) & to_string(i_c(2)) & to_string(i_c(3)) & " end";
    wait;
  end process;
end architecture;

library tresso; use tresso.zelmar.all;
use work.types.all;
entity tb is generic (options : string := ""); end entity;
architecture a of tb is
  signal o_w, i_w : integer_vector(0 to 3) := (others => 0);
  signal o_g, i_g : zelmar_integer_matrix(0 to 1, 0 to 2) := (others => (others => 0));
  signal o_r, i_r : real_vector(0 to 2);
  signal o_rm, i_rm : zelmar_real_matrix(0 to 1, 0 to 1);
  signal o_b, i_b : boolean_vector(3 downto 0);
  signal o_bm, i_bm : zelmar_boolean_matrix(0 to 1, 0 to 1);
  signal o_s, i_s : string(1 to 5);
  signal o_c, i_c : colors;
  signal o_c_pos, i_c_pos : integer_vector(1 to 3) := (others => 0);
  signal o_cg : color_grid;
  signal o_cg_pos : zelmar_integer_matrix(0 to 1, 0 to 2) := (others => (others => 0));
  signal z : zelmar_link := zelmartb(tb'path_name & "d", "arrays", options);
begin
  d : entity work.dut port map (integer_vector(o_w) => o_w, zelmar_integer_matrix(o_g) => o_g, o_r => o_r,
                                o_rm => o_rm, o_b => o_b, o_bm => o_bm, o_s => o_s, o_c => o_c, o_cg => o_cg,
                                i_w => words(i_w), i_g => grid(i_g), i_r => i_r, i_rm => i_rm, i_b => i_b,
                                i_bm => i_bm, i_s => i_s, i_c => i_c);
  positions : for i in colors'range generate
    o_c_pos(i) <= color'pos(o_c(i));
    i_c(i) <= color'val(i_c_pos(i));
  end generate;
  grid_rows : for i in 0 to 1 generate
    grid_columns : for j in 0 to 2 generate
      o_cg_pos(i, j) <= color'pos(o_cg(i, j));
    end generate;
  end generate;
  zelmar_reads(z, "o_w", o_w, words'element'left, words'element'right);
  zelmar_reads(z, "o_g", o_g, grid'element'left, grid'element'right);
  zelmar_reads(z, "o_r", o_r); zelmar_reads(z, "o_rm", o_rm); zelmar_reads(z, "o_b", o_b);
  zelmar_reads(z, "o_bm", o_bm); zelmar_reads(z, "o_s", o_s); zelmar_reads_enum(z, "o_c", o_c_pos);
  zelmar_reads_enum(z, "o_cg", o_cg_pos);
  zelmar_drives(z, "i_w", i_w, words'element'left, words'element'right);
  zelmar_drives(z, "i_g", i_g, grid'element'left, grid'element'right);
  zelmar_drives(z, "i_r", i_r); zelmar_drives(z, "i_rm", i_rm); zelmar_drives(z, "i_b", i_b);
  zelmar_drives(z, "i_bm", i_bm); zelmar_drives(z, "i_s", i_s); zelmar_drives_enum(z, "i_c", i_c_pos);
  labels : for v in color generate
    zelmar_label(z, "o_c", color'pos(v), color'image(v));
    zelmar_label(z, "i_c", color'pos(v), color'image(v));
    zelmar_label(z, "o_cg", color'pos(v), color'image(v));
  end generate;
end architecture;
)";

// A Zelmar array as its class, its dimensions and its elements in memory order: "int32 3x2: 1 2 3".
std::string shown(const zxArray* a) {
    // A missing field gives a text as well, so the comparison of the maps names the port instead
    // of the test crashing.
    if (a == nullptr)
        return "(missing)";
    std::string text;
    const auto classId = zxGetClassID(a);
    // Only the classes the tests expect have a name. For "other" the dimensions are still shown,
    // but no elements.
    text += classId == zxINT32_CLASS ? "int32" : classId == zxDOUBLE_CLASS ? "double" : classId == zxCELL_CLASS ? "cell"
                                                                              : classId == zxCHAR_CLASS ? "char" : "other";
    const zwSize* dims = zxGetDimensions(a);
    // The first dimension follows a space and the rest an x, as in " 3x2".
    for (zwSize d = 0; d < zxGetNumberOfDimensions(a); ++d)
        text += (d == 0 ? " " : "x") + std::to_string(dims[d]);
    text += ":";
    // Characters are shown as one text and not one by one, so "Hi yo" keeps its own space and no
    // others are added.
    if (classId == zxCHAR_CLASS) {
        char* chars = zxArrayToString(a);
        text += " " + std::string(chars != nullptr ? chars : "?");
        zxFree(chars);
        return text;
    }
    // Memory order runs down the columns. A VHDL matrix of 2 rows of 3 is 3-by-2 here, so its
    // first row comes out first: 1 2 3 -4 -5 -6.
    for (std::size_t i = 0; i < zxGetNumberOfElements(a); ++i) {
        if (classId == zxINT32_CLASS) {
            // The cast is right only for the class just tested, since zxGetData gives an untyped
            // pointer.
            text += " " + std::to_string(static_cast<const std::int32_t*>(zxGetData(a))[i]);
        } else if (classId == zxDOUBLE_CLASS) {
            // A stream writes the short form the expected texts use, 0.5 and 3e+10, where
            // std::to_string would give 0.500000 and 30000000000.000000.
            std::ostringstream number;
            number << static_cast<const double*>(zxGetData(a))[i];
            text += " " + number.str();
        } else if (classId == zxCELL_CLASS) {
            // The text is a copy to be freed after use; a cell that gives none shows as "?".
            char* label = zxArrayToString(zxGetCell(a, i));
            text += " " + std::string(label != nullptr ? label : "?");
            zxFree(label);
        }
    }
    return text;
}

// Values are given in memory order, first column first. Their number must equal the product of
// dims, since memcpy checks nothing: {4, 1} needs four.
zxArray* int32Array(std::vector<zwSize> dims, std::vector<std::int32_t> values) {
    zxArray* a = zxCreateNumericArray(zwSize(dims.size()), dims.data(), zxINT32_CLASS, zxREAL);
    std::memcpy(zxGetData(a), values.data(), values.size() * sizeof(std::int32_t));
    return a;
}

// The same for doubles, with the same rule for the number of values. The test uses it for the
// integer matrix i_g as well, to show that whole numbers in a double array are taken.
zxArray* doubleArray(std::vector<zwSize> dims, std::vector<double> values) {
    zxArray* a = zxCreateNumericArray(zwSize(dims.size()), dims.data(), zxDOUBLE_CLASS, zxREAL);
    std::memcpy(zxGetData(a), values.data(), values.size() * sizeof(double));
    return a;
}

// Fills the cells in memory order, one label each. More labels than cells would write past the
// array, and fewer would leave cells unset.
zxArray* labelCells(std::vector<zwSize> dims, std::vector<const char*> labels) {
    zxArray* a = zxCreateCellArray(zwSize(dims.size()), dims.data());
    for (std::size_t i = 0; i < labels.size(); ++i)
        zxSetCell(a, i, zxCreateString(labels[i]));
    return a;
}

// Makes one call at 1 ns. The function stores what each output looked like and answers with an
// array for each input; the instance then reports at 3 ns the elements it received.
TEST(PortValues, ArraysCrossAsOnePortOfTheirDimensions) {
    if (!haveGhdl())
        GTEST_SKIP() << "GHDL or libtresso-ghdl.so is not there";
    vindarHostC host;
    std::mutex lock;
    // Keyed by port name, so that each can be compared as a whole with a table of expected texts.
    std::map<std::string, std::string> values, sizes, types;
    numberC wLeft, wRight, gLeft, gRight;
    host.host.defineFunction("arrays", [&](int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
        std::lock_guard<std::mutex> hold(lock);
        // The list serves both the values and the descriptions below; a port added to the design
        // has to be added here and to the three expected tables.
        const char* outs[] = {"o_w", "o_g", "o_r", "o_rm", "o_b", "o_bm", "o_s", "o_c", "o_cg"};
        for (const char* name : outs)
            values[name] = shown(zxGetField(prhs[0], 0, name));
        // As in the test above, the description is the third argument. Without it sizes and types
        // would stay empty and the comparisons would fail.
        if (nrhs == 3) {
            const zxArray* out = zxGetField(prhs[2], 0, "out");
            for (const char* name : outs) {
                // The size is itself an array, so it is stored through shown() too and its own
                // class and dimensions get checked with it.
                sizes[name] = shown(zxGetField(zxGetField(out, 0, name), 0, "size"));
                types[name] = fieldText(zxGetField(out, 0, name), "type");
            }
            // These are the bounds of the elements, not of the index: o_w runs from 0 to 3 but
            // holds values from 0 to 255.
            wLeft = fieldNumber(zxGetField(out, 0, "o_w"), "left");
            wRight = fieldNumber(zxGetField(out, 0, "o_w"), "right");
            gLeft = fieldNumber(zxGetField(out, 0, "o_g"), "left");
            gRight = fieldNumber(zxGetField(out, 0, "o_g"), "right");
        }
        const char* names[] = {"i_w", "i_g", "i_r", "i_rm", "i_b", "i_bm", "i_s", "i_c"};
        // 8 must match the number of names above.
        plhs[0] = zxCreateStructMatrix(1, 1, 8, names);
        // 255 is the highest value the elements may have and must still be taken.
        zxSetField(plhs[0], 0, "i_w", int32Array({4, 1}, {10, 20, 30, 255}));
        // A matrix of R rows of C elements is C-by-R in Zelmar: its column k is row k.
        zxSetField(plhs[0], 0, "i_g", doubleArray({3, 2}, {1, 2, 3, 7, 8, 9}));
        zxSetField(plhs[0], 0, "i_r", doubleArray({3, 1}, {-2.5, 0, 1e-3}));
        // By rows this is (1.5, 2.5) and (3.5, 4.5). The report prints elements (0, 1) and (1, 0),
        // which must read 2.5 and 3.5; a transposed matrix would give them the other way round.
        zxSetField(plhs[0], 0, "i_rm", doubleArray({2, 2}, {1.5, 2.5, 3.5, 4.5}));
        zxSetField(plhs[0], 0, "i_b", labelCells({4, 1}, {"false", "true", "true", "false"}));
        // Three of the four are true, and the single false belongs at (1, 0); a transposed matrix
        // would put it at (0, 1).
        zxSetField(plhs[0], 0, "i_bm", labelCells({2, 2}, {"true", "true", "false", "true"}));
        zxSetField(plhs[0], 0, "i_s", zxCreateString("abcde"));
        // The labels become positions 1, 2 and 0, which the bench turns back into colours with
        // color'val.
        zxSetField(plhs[0], 0, "i_c", labelCells({3, 1}, {"green", "blue", "red"}));
        // No further time is asked for, so the call from -start is the only one.
        if (nlhs > 1)
            plhs[1] = zxCreateDoubleMatrix(0, 0, zxREAL);
    });
    const std::uint16_t port = host.startSocketServer();
    vhdlDesignC sim(arrayDesign);
    ASSERT_TRUE(sim.analysed()) << sim.analyseOutput();
    auto run = sim.start("tb", {"-goptions=-socket " + std::to_string(port) + " -start 1ns"});
    ASSERT_EQ(run->finish(), 0) << run->out();
    // In i_g the four corners are printed without spaces: 1 and 3 from the first row, 7 and 9 from
    // the second. The space after 255 comes from the instance's image function, which adds one
    // after each element.
    EXPECT_NE(run->out().find("seen i_w=10 20 30 255 i_g=1379 i_r=-2.5 1.0e-3 i_rm=2.5 3.5 i_b=falsetruetruefalse "
                              "i_bm=truetruefalsetrue i_s=abcde i_c=greenbluered end"),
              std::string::npos)
        << run->out();

    // The results are read only once the connection is gone, and the lock is taken after the wait,
    // not during it.
    EXPECT_TRUE(host.waitConnections(0));
    std::lock_guard<std::mutex> hold(lock);
    // o_b counts down from 3 to 0 and is listed from its leftmost element. In o_cg the first three
    // cells are the first row of the VHDL matrix.
    const std::map<std::string, std::string> expected{
        {"o_w", "int32 4x1: 1 2 254 255"},
        {"o_g", "int32 3x2: 1 2 3 -4 -5 -6"},
        {"o_r", "double 3x1: 0.5 -1.25 3e+10"},
        {"o_rm", "double 2x2: 1 2 3 4"},
        {"o_b", "cell 4x1: true false false true"},
        {"o_bm", "cell 2x2: true false false false"},
        {"o_s", "char 5x1: Hi yo"},
        {"o_c", "cell 3x1: blue red green"},
        {"o_cg", "cell 3x2: red red blue green blue green"},
    };
    // Comparing whole maps also catches a port too many or too few, and prints both sides.
    EXPECT_EQ(values, expected);
    // A vector has one number and a matrix two, in the order of the Zelmar dimensions: the grid of
    // 2 rows of 3 elements gives 3 2.
    const std::map<std::string, std::string> expectedSizes{
        {"o_w", "double 1x1: 4"}, {"o_g", "double 1x2: 3 2"}, {"o_r", "double 1x1: 3"}, {"o_rm", "double 1x2: 2 2"},
        {"o_b", "double 1x1: 4"}, {"o_bm", "double 1x2: 2 2"}, {"o_s", "double 1x1: 5"}, {"o_c", "double 1x1: 3"},
        {"o_cg", "double 1x2: 3 2"},
    };
    EXPECT_EQ(sizes, expectedSizes);
    // The type is that of one element, whatever the dimensions: a string is "cliteral" like a
    // single character, and booleans are "enum".
    const std::map<std::string, std::string> expectedTypes{
        {"o_w", "integer"}, {"o_g", "integer"}, {"o_r", "real"}, {"o_rm", "real"},
        {"o_b", "enum"},    {"o_bm", "enum"},   {"o_s", "cliteral"}, {"o_c", "enum"}, {"o_cg", "enum"},
    };
    EXPECT_EQ(types, expectedTypes);
    EXPECT_EQ(wLeft.value, 0);
    EXPECT_EQ(wRight.value, 255);
    // The lower bound is negative, so a sign lost on the way would show here.
    EXPECT_EQ(gLeft.value, -9);
    EXPECT_EQ(gRight.value, 9);
}

}  // namespace
}  // namespace vindar::test
