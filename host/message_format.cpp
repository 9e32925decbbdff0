// message_format.cpp: C-style formatting of a message from a format text and array arguments.
#include "host/message_format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/array.h"
#include "host/value_text.h"

namespace zelmar {

namespace {

// Expands a printf-like format in two passes: backslash escapes first, then a scan that copies
// plain text and hands one conversion at a time to snprintf. The directive is rebuilt with a
// length modifier that fits the C++ type passed, so the format's author never chooses how an
// argument is read. Text that comes from arguments is inserted after the escape pass and is not
// expanded again.
std::string escapes(const std::string& format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); i++) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (format[i] != '\\' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        switch (format[++i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += format[i];
        }
    }
    return out;
}

// The directive must hold exactly one conversion, matching the type of value. snprintf returns the
// full length without the terminator, so 511 characters still fit the buffer while 512 need the
// second, exactly sized pass.
std::string printfOne(const std::string& directive, auto value) {
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    big.pop_back();
    return big;
}

}  // namespace

std::string formatMessage(const std::string& rawFormat, const zxArray* const* args, int count) {
    std::string format = escapes(rawFormat);
    std::string out;
    int next = 0;
    for (std::size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            continue;
        }
        // Flags, width and precision; '*' is not taken (its width would come from an argument).
        while (i < format.size() && std::strchr("-+ #0", format[i])) i++;
        while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) || format[i] == '.')) i++;
        // The format ended inside a directive, so a trailing "%" or "%5" is shown literally.
        if (i >= format.size()) {
            out += format.substr(start);
            break;
        }
        char conversion = format[i];
        std::string directive = format.substr(start, i - start);
        // An unsupported letter is copied through and uses up no argument: "%ld" stops at the l
        // and comes out as "%ld".
        if (!std::strchr("diucsfeEgGxXo", conversion)) {
            out += format.substr(start, i - start + 1);
            continue;
        }
        // With the single argument 1, "a=%d b=%d" yields "a=1 b=".
        if (next >= count) break;
        const zxArray* a = args[next++];
        if (conversion == 's') {
            std::string text = a->classId == zxCHAR_CLASS ? arrayText(a) : valueText(a);
            out += printfOne(directive + "s", text.c_str());
            continue;
        }
        // Numeric conversions use the first element only: [7 8] under %d gives 7.
        double v = elementAsDouble(a, 0);
        if (conversion == 'c') {
            out += printfOne(directive + "c", static_cast<int>(v));
        } else if (std::strchr("diuxXo", conversion)) {
            // A value that is no integer is shown in full rather than cut, as users expect.
            if (v != std::floor(v) || std::isinf(v) || std::isnan(v) || std::fabs(v) > 9.2e18) {
                // Flags, width and precision are dropped here: 2.5 under %5d gives "2.5" without
                // padding.
                out += numberText(v);
            } else {
                const char* length = conversion == 'd' || conversion == 'i' ? "lld" : "";
                std::string conv = std::string(conversion == 'i' ? "d" : std::string(1, conversion));
                // The detour through long long gives negative values a defined result, which a
                // direct cast from double to unsigned would not: -1 under %x becomes sixteen f
                // digits.
                out += *length ? printfOne(directive + length, static_cast<long long>(v))
                               : printfOne(directive + "ll" + conv, static_cast<unsigned long long>(static_cast<long long>(v)));
            }
        } else {
            out += printfOne(directive + conversion, v);
        }
    }
    return out;
}

}  // namespace zelmar
