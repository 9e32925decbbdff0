#!/usr/bin/env python3
"""describe_ports.py PORTS.XML OUT.CPP [--units-known]: the port description of a Verilated design.

Reads Verilator's XML output of a design (verilator --xml-only) at build time and writes a C++ source
that hands the Verilator binding, before main() runs, every module instance of the design with its
ports in declaration order: direction, declared type, and where a value driven into the port must be
written for the design to see it. --units-known says that the model is verilated with -fno-inline,
which keeps each instance's own time unit in its symbol table.

Instance paths are written as their components separated by spaces (no Verilog name holds one), as
the design names them: `tb gen[0] u`, `tb esc.name`; the binding turns them into the model's scope
names.
"""
import os
import sys
import xml.etree.ElementTree as ET

KINDS = {"integer": "integer", "int": "integer", "time": "time", "real": "real", "realtime": "real"}
DIRECTIONS = {"input": 1, "output": 2, "inout": 3}


def fail(text):
    sys.exit(f"describe_ports.py: {sys.argv[1]}: {text}")


def quoted(text):
    if text is None:
        return "nullptr"
    out = '"'
    for c in text:
        if c in '"\\':
            out += "\\" + c
        elif " " <= c <= "~":
            out += c
        else:
            out += "\\%03o" % ord(c)
    return out + '"'


class moduleC:
    """A module's ports and the variables its instances' pins may name."""

    def __init__(self, element, dtypes):
        self.name = element.get("name")
        self.element = element
        self.ports = []      # (pin index, name, direction, kind)
        self.variables = {var.get("name") for var in element.iter("var")}
        self.own = {var.get("name") for var in element.findall("var")}
        # Only the module's own declarations: a function's arguments have directions too, further in.
        for var in element.findall("var"):
            direction = var.get("dir")
            if not direction:
                continue
            if direction not in DIRECTIONS:
                fail(f"port {var.get('name')} of {self.name} has the direction {direction}")
            kind = KINDS.get(var.get("vartype"), "bits")
            # An unpacked array's element type decides: `integer ia [1:0]` is an array of integers.
            dtype = dtypes.get(var.get("dtype_id"))
            while dtype is not None and dtype.tag == "unpackarraydtype":
                dtype = dtypes.get(dtype.get("sub_dtype_id"))
            if kind == "bits" and dtype is not None and dtype.tag == "basicdtype":
                kind = KINDS.get(dtype.get("name"), "bits")
            self.ports.append((int(var.get("pinIndex", "0")), var.get("name"), DIRECTIONS[direction], kind))
        self.ports.sort(key=lambda p: p[0])


def instances_of(element, scope):
    """(path components of the scope, instance element) for every instance in element, into generate
    blocks."""
    for child in element:
        if child.tag == "instance":
            yield scope, child
        elif child.tag == "begin" and child.get("name"):
            yield from instances_of(child, scope + [child.get("name")])


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: describe_ports.py PORTS.XML OUT.CPP [--units-known]")
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError) as e:
        fail(f"cannot be read: {e}")
    netlist = root.find("netlist")
    if root.tag != "verilator_xml" or netlist is None:
        fail("is not Verilator's XML output of a design")
    dtypes = {}
    for table in netlist.iter("typetable"):
        for dtype in table:
            dtypes[dtype.get("id")] = dtype
    modules = {m.get("name"): moduleC(m, dtypes) for m in netlist.findall("module")}
    tops = [m for m in netlist.findall("module") if m.get("topModule") == "1"]
    if len(tops) != 1:
        fail("names no top module")

    # Every instance, top first: its path, its module, and the pins its parent connects.
    found = []  # (path, module, {port name: connection element or None}, parent index)

    def walk(module, path, pins, parent):
        index = len(found)
        found.append((path, module, pins, parent))
        for scope, instance in instances_of(module.element, []):
            sub = modules.get(instance.get("defName"))
            if sub is not None:
                connected = {port.get("name"): next(iter(port), None) for port in instance.findall("port")}
                walk(sub, path + scope + [instance.get("name")], connected, (index, scope))

    walk(modules[tops[0].get("name")], [tops[0].get("name")], None, None)

    def driver(index, port_name):
        """Where a value driven into this input or inout goes: (scope path, variable, None), or
        (None, None, a text saying why it cannot be driven)."""
        path, module, pins, parent = found[index]
        if parent is None or pins is None:
            return path, port_name, None
        connection = pins.get(port_name)
        if connection is None:
            return path, port_name, None  # left open: the port's own variable is all there is
        parent_index, scope = parent
        parent_path, parent_module = found[parent_index][0], found[parent_index][1]
        where = ".".join(parent_path)
        if connection.tag != "varref":
            return None, None, (f"is connected to an expression in {where}, so a value driven into it would "
                                f"never reach the design: connect it to a variable of {where}, or leave it open")
        name = connection.get("name")
        if name not in parent_module.variables:
            return None, None, (f"is connected to {name}, which is no variable of {where}, so a value driven into "
                                "it would never reach the design")
        if name in parent_module.own:
            # A variable that is itself an input or inout of the parent is fed from further up.
            if any(p[1] == name and p[2] in (1, 3) for p in parent_module.ports):
                return driver(parent_index, name)
            return parent_path, name, None
        return parent_path + scope, name, None

    out = ["// The port description of a Verilated design, written by the build from "
           f"{os.path.basename(sys.argv[1])}.", '#include "verilator/port_description.h"', "", "namespace {",
           "using tresso::verilator::describedInstanceC;", "using tresso::verilator::describedPortC;"]
    table = []
    for index, (path, module, _, _) in enumerate(found):
        rows = []
        for _, name, direction, kind in module.ports:
            scope, variable, refusal = driver(index, name) if direction in (1, 3) else (path, name, None)
            rows.append(f"    {{{quoted(name)}, {direction}, describedPortC::{kind}, "
                        f"{quoted(' '.join(scope) if scope else None)}, {quoted(variable)}, {quoted(refusal)}}},")
        if rows:
            out.append(f"const describedPortC ports{index}[] = {{")
            out.extend(rows)
            out.append("};")
        table.append(f"    {{{quoted(' '.join(path))}, {'ports%d' % index if rows else 'nullptr'}, {len(rows)}}},")
    out.append("const describedInstanceC instances[] = {")
    out.extend(table)
    out.append("};")
    units = "true" if "--units-known" in sys.argv[3:] else "false"
    out.append(f"const int described = (tresso::verilator::describePorts(instances, {len(table)}, {units}), 0);")
    out.append("}  // namespace")
    text = "\n".join(out) + "\n"
    try:
        with open(sys.argv[2]) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(sys.argv[2], "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
