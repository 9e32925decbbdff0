// pyecho: the Zelmar function the Python client's tests call. It shows what Zelmar received and sends
// it back, so a test sees both halves of every conversion.
//
// [ports, tnext] = pyecho(outPorts, time [, portInfo]):
// - prints one line per field of outPorts, "pyecho NAME: CLASS DIMS VALUE", then the time, and at the
//   first call every field of the port information, "pyecho info GROUP.PORT.FIELD: ...";
// - keeps the host busy for half a second (without serving anything) when outPorts has a field "busy";
// - fails with "pyecho: TEXT" when outPorts has a text field "why";
// - answers a copy of every field of outPorts under the same name (so a port that the function both
//   reads and drives comes back as it went in; a field "garble" comes back as the number 0, a
//   field "toggle" as the other of 0 and 1, a text field "weakly" as the std_logic values that a
//   Verilog net does not hold, "LH-UW01ZX" over and over), and tnext, the field "tnext" when there
//   is one.
#include "zelmar.h"

#include <cinttypes>
#include <cstring>
#include <string>

namespace {

const char* className(zxClassID id) {
    switch (id) {
        case zxCELL_CLASS: return "cell";
        case zxSTRUCT_CLASS: return "struct";
        case zxLOGICAL_CLASS: return "logical";
        case zxCHAR_CLASS: return "char";
        case zxDOUBLE_CLASS: return "double";
        case zxSINGLE_CLASS: return "single";
        case zxINT8_CLASS: return "int8";
        case zxUINT8_CLASS: return "uint8";
        case zxINT16_CLASS: return "int16";
        case zxUINT16_CLASS: return "uint16";
        case zxINT32_CLASS: return "int32";
        case zxUINT32_CLASS: return "uint32";
        case zxINT64_CLASS: return "int64";
        case zxUINT64_CLASS: return "uint64";
        default: return "unknown";
    }
}

std::string dimsOf(const zxArray* a) {
    std::string out;
    const zwSize n = zxGetNumberOfDimensions(a);
    const zwSize* d = zxGetDimensions(a);
    for (zwSize i = 0; i < n; ++i)
        out += (i ? "x" : "") + std::to_string(d[i]);
    return out;
}

std::string valueOf(const zxArray* a) {
    const zxClassID id = zxGetClassID(a);
    const zwSize n = zxGetNumberOfElements(a);
    std::string out;
    char number[64];
    if (id == zxCHAR_CLASS) {
        const zxChar* c = static_cast<const zxChar*>(zxGetData(a));
        out = "'";
        for (zwSize i = 0; i < n; ++i)
            out += c[i] < 256 ? char(c[i]) : '?';
        return out + "'";
    }
    if (id == zxCELL_CLASS) {
        out = "{";
        for (zwSize i = 0; i < n; ++i) {
            const zxArray* cell = zxGetCell(a, i);
            out += (i ? " " : "") + (cell ? valueOf(cell) : std::string("?"));
        }
        return out + "}";
    }
    const void* data = zxGetData(a);
    for (zwSize i = 0; i < n; ++i) {
        switch (id) {
            case zxDOUBLE_CLASS: std::snprintf(number, sizeof number, "%.17g", static_cast<const double*>(data)[i]); break;
            case zxINT32_CLASS: std::snprintf(number, sizeof number, "%" PRId32, static_cast<const std::int32_t*>(data)[i]); break;
            case zxINT64_CLASS: std::snprintf(number, sizeof number, "%" PRId64, static_cast<const std::int64_t*>(data)[i]); break;
            default: std::snprintf(number, sizeof number, "?"); break;
        }
        out += (i ? " " : "") + std::string(number);
    }
    return out;
}

zwSize elementBytes(zxClassID id) {
    switch (id) {
        case zxLOGICAL_CLASS: case zxINT8_CLASS: case zxUINT8_CLASS: return 1;
        case zxCHAR_CLASS: case zxINT16_CLASS: case zxUINT16_CLASS: return 2;
        case zxSINGLE_CLASS: case zxINT32_CLASS: case zxUINT32_CLASS: return 4;
        default: return 8;
    }
}

// A deep copy of a value that a port gives Zelmar: text, number or a cell array of texts.
zxArray* copyOf(const zxArray* a) {
    const zxClassID id = zxGetClassID(a);
    const zwSize n = zxGetNumberOfElements(a);
    zxArray* out;
    if (id == zxCELL_CLASS) {
        out = zxCreateCellArray(zxGetNumberOfDimensions(a), zxGetDimensions(a));
        for (zwSize i = 0; i < n; ++i)
            if (const zxArray* cell = zxGetCell(a, i))
                zxSetCell(out, i, copyOf(cell));
        return out;
    }
    if (id == zxCHAR_CLASS)
        out = zxCreateCharArray(zxGetNumberOfDimensions(a), zxGetDimensions(a));
    else
        out = zxCreateNumericArray(zxGetNumberOfDimensions(a), zxGetDimensions(a), id, zxREAL);
    if (n != 0)
        std::memcpy(zxGetData(out), zxGetData(a), n * elementBytes(id));
    return out;
}

void printInfo(const zxArray* info) {
    const char* groups[] = {"out", "in", "inout"};
    for (const char* group : groups) {
        const zxArray* ports = zxGetField(info, 0, group);
        if (ports == nullptr)
            continue;
        for (int p = 0; p < zxGetNumberOfFields(ports); ++p) {
            const char* port = zxGetFieldNameByNumber(ports, p);
            const zxArray* description = zxGetFieldByNumber(ports, 0, p);
            for (int f = 0; description && f < zxGetNumberOfFields(description); ++f) {
                const zxArray* value = zxGetFieldByNumber(description, 0, f);
                zexPrintf("pyecho info %s.%s.%s: %s\n", group, port, zxGetFieldNameByNumber(description, f),
                          value ? valueOf(value).c_str() : "?");
            }
        }
    }
    if (const zxArray* tscale = zxGetField(info, 0, "tscale"))
        zexPrintf("pyecho info tscale: %s\n", valueOf(tscale).c_str());
}

}  // namespace

extern "C" void zexFunction(int nlhs, zxArray* plhs[], int nrhs, const zxArray* prhs[]) {
    if (nrhs < 2 || !zxIsStruct(prhs[0]))
        zexErrMsgIdAndTxt("pyecho:usage", "usage: [ports, tnext] = pyecho(outPorts, time [, portInfo])");
    const zxArray* ports = prhs[0];
    const int fields = zxGetNumberOfFields(ports);
    for (int f = 0; f < fields; ++f) {
        const zxArray* value = zxGetFieldByNumber(ports, 0, f);
        if (value != nullptr)
            zexPrintf("pyecho %s: %s %s %s\n", zxGetFieldNameByNumber(ports, f), className(zxGetClassID(value)),
                      dimsOf(value).c_str(), valueOf(value).c_str());
    }
    zexPrintf("pyecho time: %s %s\n", className(zxGetClassID(prhs[1])), valueOf(prhs[1]).c_str());
    if (nrhs == 3)
        printInfo(prhs[2]);
    zexPrintf("pyecho end\n");
    if (zxGetField(ports, 0, "busy") != nullptr) {
        zxArray* seconds = zxCreateDoubleScalar(0.5);
        zexCallZelmar(0, nullptr, 1, &seconds, "busy");
    }
    if (const zxArray* why = zxGetField(ports, 0, "why"); why != nullptr && zxIsChar(why)) {
        char* text = zxArrayToString(why);
        std::string message = text != nullptr ? text : "";
        zxFree(text);
        zexErrMsgIdAndTxt("pyecho:why", "pyecho: %s", message.c_str());
    }

    plhs[0] = zxCreateStructMatrix(1, 1, 0, nullptr);
    for (int f = 0; f < fields; ++f) {
        const char* name = zxGetFieldNameByNumber(ports, f);
        const zxArray* value = zxGetFieldByNumber(ports, 0, f);
        if (value == nullptr || std::strcmp(name, "tnext") == 0)
            continue;
        // A field named garble comes back as a number, which no std_logic port takes: the server then
        // ends the connection, as it does for any value it cannot convert.
        zxArray* answer = std::strcmp(name, "garble") == 0 ? zxCreateDoubleScalar(0) : copyOf(value);
        // A field named toggle comes back changed, so a binding called on its changes never settles.
        if (std::strcmp(name, "toggle") == 0 && zxIsChar(value) && zxGetNumberOfElements(value) == 1)
            static_cast<zxChar*>(zxGetData(answer))[0] =
                static_cast<const zxChar*>(zxGetData(value))[0] == '0' ? '1' : '0';
        if (std::strcmp(name, "weakly") == 0 && zxIsChar(answer)) {
            zxChar* c = static_cast<zxChar*>(zxGetData(answer));
            for (zwSize i = 0; i < zxGetNumberOfElements(answer); ++i)
                c[i] = "LH-UW01ZX"[i % 9];
        }
        zxSetFieldByNumber(plhs[0], 0, zxAddField(plhs[0], name), answer);
    }
    if (nlhs > 1) {
        const zxArray* tnext = zxGetField(ports, 0, "tnext");
        plhs[1] = tnext != nullptr ? copyOf(tnext) : zxCreateDoubleMatrix(0, 0, zxREAL);
    }
}
