// start_options.cpp: startOptionsC, the option pairs of one start request, read and checked.
#include "gateway/start_options.h"

#include <cmath>

#include "porttypes/host_strings.h"
#include "protocol/call_policy.h"
#include "transport/admission_secret.h"

namespace vindar {

namespace {

// The low 16 bits of the value truncated toward zero, so 70000 gives 4464 and -1 gives 65535. fmod is
// exact, so even values far beyond any integer type keep their true low bits; NaN and the infinities,
// which have none, give 0.
uint16_t lowSixteenBits(double value) {
    if (!std::isfinite(value)) return 0;
    double low = std::fmod(std::trunc(value), 65536.0);
    if (low < 0) low += 65536.0;
    return static_cast<uint16_t>(low);
}

void applySocket(startOptionsC& options, const zxArray* value) {
    if (zxIsNumeric(value)) {
        options.portNumber = lowSixteenBits(zxGetScalar(value));
        options.portNumberGiven = true;
    } else if (zxIsChar(value)) {
        options.portDescription = toStdString(value, false);
    } else {
        throw std::string("'Socket' option requires either a port number or service name");
    }
}

void applyTime(startOptionsC& options, const zxArray* value) {
    const std::string timeType = zxIsChar(value) ? toStdString(value, true) : std::string();
    if (timeType == "SEC") {
        options.timeAsInt64 = false;
    } else if (timeType == "INT64") {
        options.timeAsInt64 = true;
    } else {
        throw std::string("Timetype option requires either: 'sec' or 'int64'");
    }
}

// The lists are texts; anything else fails with the list's own text, as an empty list does.
std::string listText(const zxArray* value, const char* required) {
    if (!zxIsChar(value)) throw std::string(required);
    return toStdString(value, false);
}

void applyClients(startOptionsC& options, const zxArray* value) {
    options.clients = allowedClientsC::parse(listText(
        value, "'Clients' option requires a comma-separated list of IPv4 addresses or blocks such as 127.0.0.0/8"));
}

void applyFunctions(startOptionsC& options, const zxArray* value) {
    options.functions =
        callPolicyC::parseList(listText(value, "'Functions' option requires a comma-separated list of function names"));
}

// The option names a file, never the secret itself: a value typed into a command or a script would
// stand in the history, the script and any listing of the host's command line.
void applySecretFile(startOptionsC& options, const zxArray* value) {
    options.secret = readSecretFile(listText(value, "'SecretFile' option requires the name of a file that holds the secret"));
}

// A whole number of MiB, as a number or (the command form) as its digits.
void applyLabelMemory(startOptionsC& options, const zxArray* value) {
    double mib = std::nan("");
    if (zxIsNumeric(value) && zxGetNumberOfElements(value) == 1) {
        mib = zxGetScalar(value);
    } else if (zxIsChar(value)) {
        const std::string digits = toStdString(value, false);
        if (!digits.empty() && digits.size() <= 7 && digits.find_first_not_of("0123456789") == std::string::npos)
            mib = std::stod(digits);
    }
    if (!(mib >= 1 && mib <= static_cast<double>(startOptionsC::maxLabelMemoryMiB) && mib == std::trunc(mib))) {
        throw "'LabelMemory' option requires a whole number of MiB from 1 to " +
            std::to_string(startOptionsC::maxLabelMemoryMiB);
    }
    options.labelMemoryBytes = static_cast<std::uint64_t>(mib) << 20;
}

void applyWait(startOptionsC& options, const zxArray* value) {
    const std::string mode = zxIsChar(value) ? toStdString(value, false) : std::string();
    std::string lower;
    for (char c : mode) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!parseWaitMode(lower, options.wait)) throw std::string("'Wait' option requires 'auto', 'never' or 'always'");
}

}  // namespace

startOptionsC startOptionsC::parse(int inputCount, const zxArray* inputs[]) {
    if (inputCount % 2 != 0) throw std::string("Options must be given as Name:Value pairs");
    startOptionsC options;
    for (int i = 0; i + 1 < inputCount; i += 2) {
        if (!zxIsChar(inputs[i])) {
            throw std::string(
                "Input parameters must be ('option',value) pairs, where 'option' is a string such as "
                "'port',etc");
        }
        const std::string name = toStdString(inputs[i], true);
        if (name.compare(0, 3, "SOC") == 0) {
            applySocket(options, inputs[i + 1]);
        } else if (name == "TIME") {
            applyTime(options, inputs[i + 1]);
        } else if (name == "CLIENTS") {
            applyClients(options, inputs[i + 1]);
        } else if (name == "FUNCTIONS") {
            applyFunctions(options, inputs[i + 1]);
        } else if (name == "SECRETFILE") {
            applySecretFile(options, inputs[i + 1]);
        } else if (name == "LABELMEMORY") {
            applyLabelMemory(options, inputs[i + 1]);
        } else if (name == "WAIT") {
            applyWait(options, inputs[i + 1]);
        } else {
            throw "Unrecognized property: '" + name + "'";
        }
    }
    // A user who names the clients means to restrict a socket server; starting the shared-memory
    // server instead would leave that unsaid. (Its pipe takes only this user's simulators anyway.)
    if (options.clients && !options.portNumberGiven && options.portDescription.empty())
        throw std::string("'Clients' option applies to a socket server only; give the 'socket' option too");
    if (options.secret && !options.portNumberGiven && options.portDescription.empty())
        throw std::string("'SecretFile' option applies to a socket server only; give the 'socket' option too");
    return options;
}

}  // namespace vindar
