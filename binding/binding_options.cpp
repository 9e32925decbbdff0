// bindingOptionsC: the options text of a binding, read into fields; the same words for every simulator.
#include "binding/binding_options.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace tresso::binding {

namespace {

std::string bad(const std::string& what) { return "bad option: " + what; }

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

void parseSocket(const std::string& word, bindingOptionsC& options) {
    const std::size_t colon = word.rfind(':');
    std::string portText = word;
    if (colon != std::string::npos) {
        options.host = word.substr(0, colon);
        portText = word.substr(colon + 1);
        if (options.host.empty())
            throw bad("-socket " + word + ": the host before ':' is empty");
    }
    const bool digits = !portText.empty() && portText.size() <= 5 && std::all_of(portText.begin(), portText.end(), isDigit);
    const unsigned long port = digits ? std::stoul(portText) : 0;
    if (port == 0 || port > 65535)
        throw bad("-socket " + word + ": the port must be 1 to 65535");
    options.port = static_cast<std::uint16_t>(port);
}

void setTransport(bindingOptionsC& options, bindingOptionsC::transportKind kind) {
    if (options.transport != bindingOptionsC::transportKind::unset)
        throw bad("give only one of -socket and -pipe");
    options.transport = kind;
}

// A time limit in seconds: a decimal number above 0 and up to a day, kept to the millisecond.
std::chrono::milliseconds parseSeconds(const std::string& text) {
    const std::string why = "-timeout takes seconds above 0 and up to 86400, such as 30 or 2.5, not '" + text + "'";
    std::size_t at = 0;
    std::uint64_t whole = 0, millis = 0;
    while (at < text.size() && isDigit(text[at]) && whole <= 86400)
        whole = whole * 10 + std::uint64_t(text[at++] - '0');
    if (at == 0)
        throw bad(why);
    if (at < text.size() && text[at] == '.') {
        std::uint64_t scale = 100;
        for (++at; at < text.size() && isDigit(text[at]); ++at, scale /= 10)
            millis += std::uint64_t(text[at] - '0') * scale;
    }
    const std::uint64_t total = whole * 1000 + millis;
    if (at != text.size() || total == 0 || total > 86400 * 1000)
        throw bad(why);
    return std::chrono::milliseconds(total);
}

// One option: its word, what its value is called in the list of known options (empty: it takes
// none), and what it does with the value. A new option is one more line of this table.
struct optionC {
    const char* word;
    const char* value;
    void (*apply)(bindingOptionsC& options, const std::string& value);
};

const optionC optionTable[] = {
    {"-socket", "[HOST:]PORT",
     [](bindingOptionsC& o, const std::string& v) {
         setTransport(o, bindingOptionsC::transportKind::socket);
         parseSocket(v, o);
     }},
    {"-pipe", "", [](bindingOptionsC& o, const std::string&) { setTransport(o, bindingOptionsC::transportKind::pipe); }},
    {"-rising", "SIGNAL", [](bindingOptionsC& o, const std::string& v) { o.rising.push_back(v); }},
    {"-falling", "SIGNAL", [](bindingOptionsC& o, const std::string& v) { o.falling.push_back(v); }},
    {"-sensitivity", "SIGNAL", [](bindingOptionsC& o, const std::string& v) { o.sensitivity.push_back(v); }},
    {"-start", "TIME",
     [](bindingOptionsC& o, const std::string& v) {
         if (o.start)
             throw bad("-start is given twice");
         o.start = timeAmountC::parse("-start", v);
     }},
    {"-timeout", "SECONDS",
     [](bindingOptionsC& o, const std::string& v) {
         if (o.timeout)
             throw bad("-timeout is given twice");
         o.timeout = parseSeconds(v);
     }},
    {"-wait", "auto|never|always",
     [](bindingOptionsC& o, const std::string& v) {
         if (o.wait)
             throw bad("-wait is given twice");
         vindar::waitModeE mode;
         if (!vindar::parseWaitMode(v, mode))
             throw bad("-wait takes auto, never or always, not '" + v + "'");
         o.wait = mode;
     }},
    {"-integer", "PORT", [](bindingOptionsC& o, const std::string& v) { o.integerPorts.push_back(v); }},
    {"-time", "PORT", [](bindingOptionsC& o, const std::string& v) { o.timePorts.push_back(v); }},
};

std::string knownOptions() {
    std::string list;
    for (const optionC& option : optionTable)
        list += std::string(list.empty() ? "" : ", ") + option.word + (*option.value ? " " : "") + option.value;
    return list;
}

}  // namespace

bindingOptionsC bindingOptionsC::parse(const std::string& text) {
    std::istringstream words(text);
    bindingOptionsC options;
    std::string word;
    while (words >> word) {
        const optionC* option = std::find_if(std::begin(optionTable), std::end(optionTable),
                                             [&](const optionC& o) { return word == o.word; });
        if (option == std::end(optionTable))
            throw bad("unknown option '" + word + "' (known: " + knownOptions() + ")");
        std::string value;
        // A value never starts with '-' and a letter: that is the next option, and this one's
        // value is missing. A negative number is a value.
        if (*option->value &&
            (!(words >> value) || (value.size() > 1 && value[0] == '-' && !isDigit(value[1]))))
            throw bad(word + " needs a value");
        option->apply(options, value);
    }
    return options;
}

std::string bindingOptionsC::transportText() const {
    if (transport == transportKind::socket)
        return host + ":" + std::to_string(port);
    return "the pipe";
}

}  // namespace tresso::binding
