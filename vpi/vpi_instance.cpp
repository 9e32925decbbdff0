// vpiInstanceC: a module instance of an Icarus design, its ports and the signals named from it.
#include "vpi/vpi_instance.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vpi/vpi_signal.h"

namespace tresso::vpi {

using binding::portDirection;

namespace {

bool isArray(vpiHandle handle) {
    const int type = vpi_get(vpiType, handle);
    return type == vpiMemory || type == vpiNetArray || type == vpiRegArray;
}

}  // namespace

std::string vpiInstanceC::fullName() const { return copyString(vpiFullName, module); }

int vpiInstanceC::timeUnit() const { return vpi_get(vpiTimeUnit, module); }

std::vector<binding::portSignalC> vpiInstanceC::ports() {
    std::vector<binding::portSignalC> ports;
    vpiHandle iterator = vpi_iterate(vpiPort, module);
    // The simulator frees an iterator that has run to its end; one left early is freed here.
    struct iteratorGuardC {
        vpiHandle& handle;
        ~iteratorGuardC() {
            if (handle != nullptr)
                vpi_free_object(handle);
        }
    } guard{iterator};
    while (vpiHandle port = iterator != nullptr ? vpi_scan(iterator) : nullptr) {
        binding::portSignalC p;
        p.name = copyString(vpiName, port);
        const int direction = vpi_get(vpiDirection, port);
        // The simulator gives no connection handles for a port, but the port's own signal is found
        // by its name inside the instance.
        vpiHandle handle = vpi_handle_by_name(const_cast<PLI_BYTE8*>(p.name.c_str()), module);
        if (handle == nullptr)
            throw "port " + p.name + " of " + fullName() + " has no signal of its own";
        if (direction != vpiInput && direction != vpiOutput && direction != vpiInout)
            throw "port " + p.name + " has no direction the binding knows";
        p.direction = static_cast<portDirection>(direction);
        p.path = "/" + copyString(vpiFullName, handle);
        std::replace(p.path.begin() + 1, p.path.end(), '.', '/');
        if (isArray(handle)) {
            if (p.direction == portDirection::inout)
                throw "port " + p.name + " is an inout unpacked array, which the binding cannot carry";
            p.signal = std::make_unique<vpiArrayC>(p.name, handle);
            ports.push_back(std::move(p));
            continue;
        }
        auto signal = vpiSignalC::of(handle);
        if (signal == nullptr)
            throw "port " + p.name + " is a " + copyString(vpiType, handle) + ", which the binding cannot carry";
        // An inout port's net has other drivers, which a value of Z must give the net back to.
        if (p.direction == portDirection::inout && vpi_get(vpiType, handle) == vpiNet)
            signal->driveAsOneOfMany();
        p.signal = std::move(signal);
        ports.push_back(std::move(p));
    }
    iterator = nullptr;  // ran to its end
    return ports;
}

namespace {

// The scope called name directly inside scope, or the top-level module of that name when scope is
// null; nullptr when there is none.
vpiHandle childScope(vpiHandle scope, const std::string& name) {
    vpiHandle iterator = vpi_iterate(scope != nullptr ? vpiInternalScope : vpiModule, scope);
    while (vpiHandle child = iterator != nullptr ? vpi_scan(iterator) : nullptr)
        if (copyString(vpiName, child) == name) {
            vpi_free_object(iterator);
            return child;
        }
    return nullptr;
}

// The object that the dotted name names, read from scope down (from the top when scope is null);
// nullptr when a level is missing. Icarus's own lookup is only ever given one level inside a scope
// that exists: a dotted name whose scopes do not exist crashes it.
vpiHandle lookDown(vpiHandle scope, const std::vector<std::string>& levels) {
    for (std::size_t i = 0; i + 1 < levels.size(); ++i)
        if ((scope = childScope(scope, levels[i])) == nullptr)
            return nullptr;
    const std::string& last = levels.back();
    if (vpiHandle child = childScope(scope, last); child != nullptr || scope == nullptr)
        return child;
    // Icarus also finds a name in the scopes above this one; only an object of this scope counts here.
    vpiHandle found = vpi_handle_by_name(const_cast<PLI_BYTE8*>(last.c_str()), scope);
    if (found == nullptr || copyString(vpiFullName, found) != copyString(vpiFullName, scope) + "." + last)
        return nullptr;
    return found;
}

std::string kindText(vpiHandle handle) {
    switch (vpi_get(vpiType, handle)) {
        case vpiModule: return "an instance";
        case vpiNamedBegin: case vpiNamedFork: return "a named block";
        case vpiTask: return "a task";
        case vpiFunction: return "a function";
        case vpiMemory: case vpiNetArray: case vpiRegArray: return "an unpacked array";
        default: return "a " + copyString(vpiType, handle);
    }
}

}  // namespace

std::unique_ptr<binding::signalC> vpiInstanceC::findSignal(const std::string& name) {
    std::vector<std::string> levels;
    for (std::size_t from = 0;;) {
        const std::size_t dot = name.find('.', from);
        levels.push_back(name.substr(from, dot - from));
        if (levels.back().empty())
            return nullptr;  // "a..b", ".a", "a.": no object has such a name
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    // Inside the instance first (its own clock port), then in the scopes above it, as Verilog reads
    // a hierarchical name, then as a full name from the top.
    vpiHandle found = nullptr;
    for (vpiHandle scope = module; scope != nullptr && found == nullptr; scope = vpi_handle(vpiScope, scope))
        found = lookDown(scope, levels);
    if (found == nullptr)
        found = lookDown(nullptr, levels);
    if (found == nullptr)
        return nullptr;
    auto signal = vpiSignalC::of(found);
    if (signal == nullptr)
        throw binding::notASignal(copyString(vpiFullName, found), kindText(found));
    return signal;
}

}  // namespace tresso::vpi
