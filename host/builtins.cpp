// builtins.cpp: the functions the host itself offers.
#include "host/builtins.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "host/array.h"
#include "host/host_core.h"
#include "host/message_format.h"
#include "host/value_text.h"

namespace zelmar {

namespace {

void needInputs(int nrhs, int least, int most) {
    if (nrhs < least) throw hostErrorC("zelmar:notEnoughInputs", "Not enough input arguments.");
    if (nrhs > most) throw hostErrorC("zelmar:tooManyInputs", "Too many input arguments.");
}

void needOutputs(int nlhs, int most) {
    if (nlhs > most) throw hostErrorC("zelmar:tooManyOutputs", "Too many output arguments.");
}

double secondsArgument(const char* function, const zxArray* a) {
    if (a->classId == zxCHAR_CLASS) {
        // The command form: "pause 0.5", "pause Inf".
        std::string text = arrayText(a);
        char* end = nullptr;
        double s = std::strtod(text.c_str(), &end);
        if (!text.empty() && *end == '\0' && !std::isnan(s)) return s;
    }
    if (!(isNumericClass(a->classId) || a->classId == zxLOGICAL_CLASS) || elementCount(a->dims) != 1) {
        throw hostErrorC("zelmar:badArgument", std::string("The argument of ") + function + " must be a number of seconds.");
    }
    double s = elementAsDouble(a, 0);
    if (std::isnan(s)) throw hostErrorC("zelmar:badArgument", std::string("The argument of ") + function + " must not be NaN.");
    return s;
}

std::string textArgument(const char* function, const zxArray* a) {
    if (a->classId != zxCHAR_CLASS) {
        throw hostErrorC("zelmar:badArgument", std::string("The arguments of ") + function + " must be texts.");
    }
    return arrayText(a);
}

// An identifier has at least two parts separated by colons, each starting with a letter; a text with
// blanks is never one. So error('Port %d failed', 3) formats, error('a:b', 'text') identifies.
bool looksLikeIdentifier(const std::string& text) {
    if (text.find(':') == std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(':', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || !std::isalpha(static_cast<unsigned char>(part[0]))) return false;
        for (char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// [text, identifier] = lasterr(text, identifier): the last error's text and identifier ('' for none);
// given arguments replace them (one argument: a text without identifier).
void lasterrBuiltin(hostCoreC& host, int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    needInputs(nrhs, 0, 2);
    needOutputs(nlhs, 2);
    std::string previous = host.lastError;
    std::string previousId = host.lastErrorId;
    if (nrhs >= 1) {
        std::string text = textArgument("lasterr", prhs[0]);
        host.lastErrorId = nrhs == 2 ? textArgument("lasterr", prhs[1]) : std::string();
        host.lastError = std::move(text);
    }
    plhs[0] = newString(previous);
    if (nlhs == 2) plhs[1] = newString(previousId);
}

void errorBuiltin(hostCoreC&, int nlhs, zxArray*[], int nrhs, const zxArray* prhs[]) {
    needInputs(nrhs, 1, INT32_MAX);
    needOutputs(nlhs, 0);
    std::string first = textArgument("error", prhs[0]);
    // One argument is the message itself: a text that holds '%' or '\' must come out as it is.
    if (nrhs == 1) throw hostErrorC("", first);
    if (looksLikeIdentifier(first)) {
        std::string format = textArgument("error", prhs[1]);
        throw hostErrorC(first, formatMessage(format, prhs + 2, nrhs - 2));
    }
    throw hostErrorC("", formatMessage(first, prhs + 1, nrhs - 1));
}

void featureBuiltin(hostCoreC& host, int, zxArray*[], int nrhs, const zxArray* prhs[]) {
    std::string call = "feature(";
    for (int i = 0; i < nrhs; i++) call += (i ? ", " : "") + argumentText(prhs[i]);
    host.recordFeature(call + ")");
}

void dispBuiltin(hostCoreC& host, int nlhs, zxArray*[], int nrhs, const zxArray* prhs[]) {
    needInputs(nrhs, 1, 1);
    needOutputs(nlhs, 0);
    host.console.print(dispText(prhs[0]));
}

void pauseBuiltin(hostCoreC& host, int nlhs, zxArray*[], int nrhs, const zxArray* prhs[]) {
    needInputs(nrhs, 1, 1);
    needOutputs(nlhs, 0);
    host.pause(secondsArgument("pause", prhs[0]));
}

void busyBuiltin(hostCoreC& host, int nlhs, zxArray*[], int nrhs, const zxArray* prhs[]) {
    needInputs(nrhs, 1, 1);
    needOutputs(nlhs, 0);
    host.busy(secondsArgument("busy", prhs[0]));
}

void int64Builtin(hostCoreC&, int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    needInputs(nrhs, 1, 1);
    needOutputs(nlhs, 1);
    const zxArray* from = prhs[0];
    if (isContainerClass(from->classId)) {
        throw hostErrorC("zelmar:badArgument", "int64 takes numbers, texts or logical values.");
    }
    zxArray* to = newArray(zxINT64_CLASS, from->dims, false);
    auto* data = reinterpret_cast<int64_t*>(to->real->data());
    zwSize n = elementCount(from->dims);
    for (zwSize i = 0; i < n; i++) {
        if (from->classId == zxINT64_CLASS || from->classId == zxUINT64_CLASS) {
            // Through double these would lose their low bits.
            uint64_t raw;
            std::memcpy(&raw, from->real->data() + i * 8, 8);
            data[i] = from->classId == zxINT64_CLASS ? static_cast<int64_t>(raw)
                                                     : static_cast<int64_t>(std::min<uint64_t>(raw, INT64_MAX));
            continue;
        }
        // Rounded half away from zero and saturated, NaN to 0, as the host's conversions do.
        double v = std::round(elementAsDouble(from, i));
        if (std::isnan(v)) {
            data[i] = 0;
        } else if (v >= 9223372036854775807.0) {
            data[i] = INT64_MAX;
        } else if (v <= -9223372036854775808.0) {
            data[i] = INT64_MIN;
        } else {
            data[i] = static_cast<int64_t>(v);
        }
    }
    plhs[0] = to;
}

// The status that exit(n) or "exit n" asks for. A process hands on only the low eight bits, so
// exit(256) would read as success: anything but a whole number from 0 to 255 is refused.
int exitStatusArgument(const zxArray* a) {
    double v = std::numeric_limits<double>::quiet_NaN();
    if (a->classId == zxCHAR_CLASS) {
        const std::string text = arrayText(a);
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        if (!text.empty() && *end == '\0') v = parsed;
    } else if ((isNumericClass(a->classId) || a->classId == zxLOGICAL_CLASS) && elementCount(a->dims) == 1) {
        v = elementAsDouble(a, 0);
    }
    if (!(v >= 0 && v <= 255 && v == std::floor(v)))
        throw hostErrorC("zelmar:badArgument", "The exit status must be a whole number from 0 to 255.");
    return static_cast<int>(v);
}

void exitBuiltin(hostCoreC& host, int nlhs, zxArray*[], int nrhs, const zxArray* prhs[]) {
    needInputs(nrhs, 0, 1);
    needOutputs(nlhs, 0);
    const int status = nrhs == 1 ? exitStatusArgument(prhs[0]) : 0;
    host.exitStatusGiven = nrhs == 1;
    host.exitStatus = status;
    host.exitRequested = true;
}

}  // namespace

builtinT findBuiltin(const std::string& name) {
    // Asked before every call of any function: eight names are compared by length first, which
    // settles almost all of them, without a tree of texts to walk.
    static constexpr std::pair<std::string_view, builtinT> table[] = {
        {"lasterr", lasterrBuiltin}, {"error", errorBuiltin}, {"feature", featureBuiltin},
        {"disp", dispBuiltin},       {"pause", pauseBuiltin}, {"busy", busyBuiltin},
        {"int64", int64Builtin},     {"exit", exitBuiltin},
    };
    for (const auto& [known, builtin] : table)
        if (known == name) return builtin;
    return nullptr;
}

}  // namespace zelmar
