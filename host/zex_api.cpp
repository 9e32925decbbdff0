// zex_api.cpp: the extension API (console, errors, commands, calls, module life) with C linkage.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/array_registry.h"
#include "host/host_core.h"
#include "zelmar.h"

using zelmar::hostCoreC;
using zelmar::hostErrorC;
using zelmar::requireHostThread;

namespace {

// Formats in up to two passes: the first tries the stack buffer, and its count decides whether a
// second is needed. With 1024 bytes, a text of 1023 fits beside its NUL; one of 1024 is formatted
// again on the heap. A null format or a formatting error gives an empty text.
std::string vformat(const char* format, va_list args) {
    if (!format) return {};
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs a copy taken beforehand.
    va_copy(again, args);
    char buffer[1024];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string text;
    if (n < 0) {
        text.clear();
    } else if (static_cast<std::size_t>(n) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(n));
    } else {
        // One byte more than the text, because vsnprintf also writes a NUL; pop_back then drops
        // it.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
    }
    va_end(again);
    return text;
}

hostCoreC& host() { return *hostCoreC::current(); }

}  // namespace

extern "C" {

ZX_EXPORT int zexPrintf(const char* format, ...) {
    requireHostThread("zexPrintf");
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    host().console.print(text);
    return static_cast<int>(text.size());
}

ZX_EXPORT void zexWarnMsgTxt(const char* text) {
    requireHostThread("zexWarnMsgTxt");
    host().console.warn(text ? text : "");
}

ZX_EXPORT void zexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    requireHostThread("zexErrMsgIdAndTxt");
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    // Thrown only after va_end, as nothing below a throw runs.
    throw hostErrorC(identifier ? identifier : "", text);
}

ZX_EXPORT int zexEvalString(const char* command) {
    requireHostThread("zexEvalString");
    return host().evalString(command ? command : "");
}

ZX_EXPORT void zexLock(void) {
    requireHostThread("zexLock");
    // The return address lies in the calling module and tells which one to lock; taken inside a
    // helper, it would point into this file instead.
    host().lockModule(__builtin_return_address(0));
}

ZX_EXPORT int zexAtExit(void (*function)(void)) {
    requireHostThread("zexAtExit");
    host().setAtExit(__builtin_return_address(0), function);
    return 0;
}

ZX_EXPORT int zexCallZelmar(int nlhs, zxArray* plhs[], int nrhs, zxArray* prhs[], const char* name) {
    requireHostThread("zexCallZelmar");
    hostCoreC& h = host();
    try {
        const std::string called = name ? name : "";
        // Inside the try, so that a refusal is recorded and trapped just like a failed call.
        h.refuseCallWhenStopping(called);
        h.call(called, nlhs, plhs, nrhs, const_cast<const zxArray**>(prhs), false);
        return 0;
    } catch (const hostErrorC& e) {
        h.recordError(e);
        if (!h.trapFlag) throw;
        // Clears every slot, including those filled before the failure.
        for (int i = 0; i < nlhs; i++) plhs[i] = nullptr;
        return 1;
    }
}

ZX_EXPORT void zexSetTrapFlag(int flag) {
    requireHostThread("zexSetTrapFlag");
    host().trapFlag = flag != 0;
}

ZX_EXPORT void zexMakeArrayPersistent(zxArray* array) {
    requireHostThread("zexMakeArrayPersistent");
    if (array) zelmar::arrayRegistryC::instance().makePersistent(array);
}

}  // extern "C"
