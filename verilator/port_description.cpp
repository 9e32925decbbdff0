// portDescriptionC: the ports of every module instance of a Verilated design, as the build described
// them from Verilator's XML output of the same sources (cmake/describe_ports.py).
#include "verilator/port_description.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace tresso::verilator {

namespace {

std::optional<portDescriptionC>& described() {
    static std::optional<portDescriptionC> d;
    return d;
}

// Verilator's own spelling of a name in its model: letters and digits stay (a digit not first), a
// lone underscore stays, two become _ and __05F, brackets become __BRA__ and __KET__, and every
// other character __0 and its two hex digits (esc.name is esc__02ename).
std::string encoded(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (i == 0 ? std::isalpha(c) : std::isalnum(c)) {
            out += char(c);
        } else if (c == '_') {
            if (i + 1 < name.size() && name[i + 1] == '_') {
                out += "___05F";
                ++i;
            } else {
                out += '_';
            }
        } else if (c == '[') {
            out += "__BRA__";
        } else if (c == ']') {
            out += "__KET__";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "__0%02x", c);
            out += hex;
        }
    }
    return out;
}

std::vector<std::string> spaced(const char* text) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == ' ') {
            parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    parts.push_back(part);
    return parts;
}

}  // namespace

void describePorts(const describedInstanceC* instances, int count, bool unitsKnown) {
    portDescriptionC d;
    d.knowsUnits = unitsKnown;
    for (int i = 0; i < count; ++i) {
        std::vector<portDescriptionC::portC>& ports = d.instances[scopeName(spaced(instances[i].path))];
        for (int k = 0; k < instances[i].count; ++k) {
            const describedPortC& p = instances[i].ports[k];
            ports.push_back({p.name, p.direction, p.kind, p.driverScope ? scopeName(spaced(p.driverScope)) : "",
                             p.driverName ? p.driverName : "", p.refusal ? p.refusal : ""});
        }
    }
    described() = std::move(d);
}

const portDescriptionC* portDescriptionC::registered() { return described() ? &*described() : nullptr; }

const std::vector<portDescriptionC::portC>* portDescriptionC::ports(const std::string& scope) const {
    const auto it = instances.find(scope);
    return it != instances.end() ? &it->second : nullptr;
}

std::vector<std::string> nameComponents(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < name.size()) {
        std::string part;
        if (name[i] == '\\') {
            // An escaped identifier runs to the next white space.
            const std::size_t end = name.find_first_of(" \t", i);
            part = name.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? name.size() : name.find_first_not_of(" \t", end);
            if (i == std::string::npos)
                i = name.size();
        } else {
            const std::size_t end = name.find('.', i);
            part = name.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end == std::string::npos ? name.size() : end;
        }
        if (part.empty())
            return {};
        parts.push_back(part);
        if (i < name.size()) {
            if (name[i] != '.' || i + 1 == name.size())
                return {};
            ++i;
        }
    }
    return parts;
}

std::string scopeName(const std::vector<std::string>& components) {
    std::string name;
    for (const std::string& c : components)
        name += (name.empty() ? "" : ".") + encoded(c);
    return name;
}

}  // namespace tresso::verilator
