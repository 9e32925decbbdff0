// interpreter.cpp: runs parsed command lines: the workspace variables, calls and displays.
#include "host/interpreter.h"

#include <cstring>

#include "host/array.h"
#include "host/array_registry.h"
#include "host/host_core.h"
#include "host/value_text.h"

namespace zelmar {

// Executes command lines against a map of named arrays. Each statement is either a value to show
// or store, or a call whose arguments are evaluated first, inner calls before outer ones, and then
// handed to the host core. A name means a variable first and a function only when no variable has
// it. Results bound to a target leave the command's temporaries for the map, which then owns them
// and destroys them on replacement, on clear and with the interpreter.
interpreterC::~interpreterC() { clear(); }

void interpreterC::clear() {
    for (auto& [name, a] : variables) destroyArray(a);
    variables.clear();
}

const zxArray* interpreterC::variable(const std::string& name) const {
    auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second;
}

void interpreterC::run(const std::string& line) {
    // The line is parsed whole, but whether a name is a variable is settled only when its
    // statement runs, so a statement sees the variables that earlier ones on the line have set.
    for (const statementC& st : commandParserC::parse(line)) {
        statement(st);
        if (host.exitRequested) break;
    }
}

zxArray* interpreterC::literal(const expressionC& e) {
    switch (e.kind) {
    case expressionC::kindT::text:
        return newString(e.text);
    case expressionC::kindT::number:
        return newDouble(e.number);
    default: {
        // The column count is taken from the first row alone, so the copy below relies on the
        // other rows being as long.
        std::size_t rows = e.rows.size(), cols = rows ? e.rows[0].size() : 0;
        const zwSize shape[2] = {rows, cols};
        zxArray* a = newArray(zxDOUBLE_CLASS, shape, 2, false);
        auto* data = reinterpret_cast<double*>(a->real->data());
        for (std::size_t r = 0; r < rows; r++) {
            // Storage is column by column: [1 2; 3 4] has rows = 2, so the 2 at r = 0, c = 1 goes
            // to index 1 * 2 + 0 = 2 and the block holds 1 3 2 4.
            for (std::size_t c = 0; c < cols; c++) data[c * rows + r] = e.rows[r][c];
        }
        return a;
    }
    }
}

const zxArray* interpreterC::evaluate(const expressionC& e) {
    using kindT = expressionC::kindT;
    if (e.kind == kindT::name) {
        if (const zxArray* v = variable(e.text)) return v;
    } else if (e.kind == kindT::call) {
        if (variable(e.text)) {
            throw hostErrorC("zelmar:indexing", "Indexing into the variable '" + e.text + "' is not supported.");
        }
    } else {
        return literal(e);
    }
    // A call (or a name that is no variable) as an argument: one output, which stays a temporary of
    // this command.
    std::vector<const zxArray*> args;
    for (const auto& arg : e.arguments) args.push_back(evaluate(arg));
    zxArray* out = nullptr;
    host.call(e.text, 1, &out, static_cast<int>(args.size()), args.data(), false);
    return out;
}

// Takes over value, which must not be the array already stored under name, since that one is
// destroyed here. A variable as source therefore arrives as a shared copy, which keeps x = x
// valid.
void interpreterC::assign(const std::string& name, zxArray* value, bool quiet) {
    arrayRegistryC::instance().toWorkspace(value);
    auto it = variables.find(name);
    if (it != variables.end()) {
        destroyArray(it->second);
        it->second = value;
    } else {
        variables.emplace(name, value);
    }
    if (!quiet) host.console.print(displayText(name, value));
}

void interpreterC::statement(const statementC& st) {
    using kindT = expressionC::kindT;
    const expressionC& e = st.value;
    bool isCall = e.kind == kindT::call || (e.kind == kindT::name && !variable(e.text));
    if (!isCall) {
        if (st.targets.size() > 1) throw hostErrorC("zelmar:tooManyOutputs", "Too many output arguments.");
        const zxArray* v = evaluate(e);
        std::string name = st.targets.empty() ? (e.kind == kindT::name ? e.text : "ans") : st.targets[0];
        // Without a target the value is only shown: a bare 5 prints "ans = 5" but creates no
        // variable called ans.
        if (st.targets.empty()) {
            if (!st.quiet) host.console.print(displayText(name, v));
            return;
        }
        // A variable assigned from another shares its data; a literal is moved in as it is.
        zxArray* value = e.kind == kindT::name ? newSharedCopy(v) : const_cast<zxArray*>(v);
        assign(name, value, st.quiet);
        return;
    }
    if (e.kind == kindT::call && variable(e.text)) {
        throw hostErrorC("zelmar:indexing", "Indexing into the variable '" + e.text + "' is not supported.");
    }
    std::vector<const zxArray*> args;
    for (const auto& arg : e.arguments) args.push_back(evaluate(arg));
    int nlhs = static_cast<int>(st.targets.size());
    std::vector<zxArray*> outputs(std::max(nlhs, 1), nullptr);
    host.call(e.text, nlhs, outputs.data(), static_cast<int>(args.size()), args.data(), nlhs == 0);
    if (nlhs == 0) {
        if (outputs[0] && !st.quiet) host.console.print(displayText("ans", outputs[0]));
        return;
    }
    // Targets are set only after the call has returned, because its arguments may be the
    // variables' own arrays: in x = f(x) the old x must live until f is done.
    for (int i = 0; i < nlhs; i++) assign(st.targets[i], outputs[i], st.quiet);
}

}  // namespace zelmar
