// Times in options as the binding core reads them: units, fractions, and times that no tick reaches.
#include <gtest/gtest.h>

#include "binding/binding_options.h"
#include "binding/time_amount.h"

namespace tresso::binding {
namespace {

// Checks how the text of a time becomes a count of simulator ticks, how ticks become text again,
// and how a line of binding options is parsed. The precision is a power of ten of a second, so at
// -12 a tick is 1 ps and 5ns is 5000 ticks. Refusals arrive as a thrown std::string, so those
// tests catch that type and record a failure when nothing was thrown.
TEST(TimeAmount, WholeTicksOfThePrecision) {
    struct caseC {
        const char* word;
        int precision;
        std::int64_t ticks;
    };
    // The last two rows land on the largest 64-bit signed value, 2^63 - 1. The seconds row has
    // twelve digits after the point, one for each power down to 1 ps, and a double could not hold
    // them all, so the conversion has to be exact.
    const caseC cases[] = {
        {"250", -12, 250},                  // a bare number counts ticks
        {"5ns", -12, 5000},
        {"1.5us", -12, 1500000},
        {"1.5us", -9, 1500},
        {"0.25ns", -12, 250},
        {"1.50000000000000000000000us", -9, 1500},  // zeros after the point add nothing
        {"2.0", -12, 2},                    // a bare number with a fraction that is whole
        {"3s", 0, 3},
        {"0ns", -12, 0},
        {"9223372036854775807", -12, 9223372036854775807},
        {"9223372.036854775807s", -12, 9223372036854775807},
    };
    for (const caseC& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(timeAmountC::parse("-start", c.word).ticks(c.precision), c.ticks);
    }
}

TEST(TimeAmount, RefusedWithTheirReason) {
    struct caseC {
        const char* word;
        int precision;
        const char* message;
    };
    // Refusals depend on the precision as well as the word: 1.0005ns is 1000.5 ticks of 1 ps, and
    // 1.5us is one and a half ticks of 1 us. The first too-large row is one past the 64-bit limit;
    // 10000000s is 10^19 ticks of 1 ps, above about 9.22 * 10^18. In 1.5.3us the number ends at
    // the second point, so the rest is refused as a unit.
    const caseC cases[] = {
        {"1fs", -12, "bad option: -start 1fs is finer than the simulation precision (1 ps): it is no whole number of its ticks"},
        {"1.0005ns", -12, "bad option: -start 1.0005ns is finer than the simulation precision (1 ps)"},
        {"1.5", -12, "bad option: -start 1.5 is finer than the simulation precision (1 ps)"},
        {"1.5us", -6, "bad option: -start 1.5us is finer than the simulation precision (1 us)"},
        {"5parsecs", -12, "bad option: -start 5parsecs: the unit must be one of s, ms, us, ns, ps, fs"},
        {"1.5.3us", -12, "bad option: -start 1.5.3us: the unit must be one of"},
        {"us", -12, "bad option: 'us' is not a number"},
        {".5us", -12, "bad option: '.5us' is not a number"},
        {"1.us", -12, "bad option: '1.us' is not a number"},
        {"-1ns", -12, "bad option: '-1ns' is not a number"},
        {"9223372036854775808", -12, "bad option: -start 9223372036854775808 is too large"},
        {"10000000s", -12, "bad option: -start 10000000s is too large"},
        {"99999999999999999999999ns", -12, "bad option: '99999999999999999999999ns' is too large"},
    };
    for (const caseC& c : cases) {
        SCOPED_TRACE(c.word);
        try {
            // Parsing and conversion share the try because either may refuse: a malformed number
            // needs no precision, while "finer than" can be told only once it is known.
            timeAmountC::parse("-start", c.word).ticks(c.precision);
            ADD_FAILURE() << "taken";
        } catch (const std::string& text) {
            // Compares only the start of the text, so a row may stop before the end of a long
            // message.
            EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
        }
    }
}

TEST(TimeAmount, TextInTheCoarsestExactUnit) {
    EXPECT_EQ(timeText(25000, -12), "25 ns");
    // 1500000 ps would be 1.5 us, which is not whole, so the text falls back to the next finer
    // unit.
    EXPECT_EQ(timeText(1500000, -12), "1500 ns");
    // Zero is whole in every unit, yet it stays in the unit of the precision.
    EXPECT_EQ(timeText(0, -12), "0 ps");
    EXPECT_EQ(timeText(1, -15), "1 fs");
    EXPECT_EQ(timeText(3, 0), "3 s");
}

TEST(BindingOptions, KnownOptionsAreListedForAnUnknownOne) {
    try {
        bindingOptionsC::parse("-rising clk -bogus");
        ADD_FAILURE() << "taken";
    } catch (const std::string& text) {
        // The whole text is compared, so adding, renaming or reordering an option means changing
        // this list as well.
        EXPECT_EQ(text, "bad option: unknown option '-bogus' (known: -socket [HOST:]PORT, -pipe, -rising SIGNAL, "
                        "-falling SIGNAL, -sensitivity SIGNAL, -start TIME, -timeout SECONDS, -wait auto|never|always, "
                        "-integer PORT, -time PORT)");
    }
}

// -wait takes the three settings by name, once; the waits of the process follow it (wait_policy.h).
TEST(BindingOptions, WaitTakesAutoNeverOrAlwaysOnce) {
    // Without the option the field stays empty, which callers can tell apart from an explicit
    // auto.
    EXPECT_FALSE(bindingOptionsC::parse("-rising clk").wait.has_value());
    EXPECT_EQ(bindingOptionsC::parse("-rising clk -wait never").wait, vindar::waitModeE::never);
    EXPECT_EQ(bindingOptionsC::parse("-wait always -rising clk").wait, vindar::waitModeE::always);
    EXPECT_EQ(bindingOptionsC::parse("-wait auto").wait, vindar::waitModeE::automatic);
    struct caseC {
        const char* text;
        const char* message;
    };
    // Names match by exact case, and a second -wait is refused even though both values are valid.
    for (const caseC& c : {caseC{"-wait spin", "bad option: -wait takes auto, never or always, not 'spin'"},
                           caseC{"-wait Never", "bad option: -wait takes auto, never or always, not 'Never'"},
                           caseC{"-wait never -wait always", "bad option: -wait is given twice"},
                           caseC{"-wait", "bad option: -wait needs a value"}}) {
        SCOPED_TRACE(c.text);
        try {
            bindingOptionsC::parse(c.text);
            ADD_FAILURE() << "taken";
        } catch (const std::string& text) {
            EXPECT_EQ(text, c.message);
        }
    }
}

}  // namespace
}  // namespace tresso::binding
