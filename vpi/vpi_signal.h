// vpiSignalC: a net or variable of an Icarus design, read and written through VPI.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sv_vpi_user.h>
#include <vpi_user.h>

#include "binding/simulator.h"

namespace tresso::vpi {

class vpiSignalC : public binding::signalC {
public:
    // The signal behind a handle; nullptr when the handle is no net or variable the binding can
    // carry (a module, a named block, a memory).
    static std::unique_ptr<vpiSignalC> of(vpiHandle handle);

    binding::signalKind kind() const override { return type; }
    int width() const override { return size; }
    bool isVector() const override { return vector; }
    void readLogic(std::span<std::uint8_t> codes) const override;
    void writeLogic(std::span<const std::uint8_t> codes) override;
    std::int64_t readInteger() const override;
    void writeInteger(std::int64_t value) override;
    double readReal() const override;
    void writeReal(double value) override;
    std::uint8_t edgeCode() const override;
    void stopDriving() override;
    void checkDrivenInput() const override;

    vpiHandle handle() const { return signal; }

    // From now on the written values are one driver of the net among its others, resolved with them
    // as Verilog resolves a wire, so that Z releases the net to the other drivers. Only for a net.
    void driveAsOneOfMany();
    ~vpiSignalC() override;

private:
    struct driverC;

    vpiSignalC(vpiHandle h, binding::signalKind k, int width, bool isVector, bool twoState);
    void put(s_vpi_value& value);
    std::vector<s_vpi_vecval> readWords() const;
    void putWords(std::vector<s_vpi_vecval>& words, PLI_INT32 flags);
    void resolveWithOthers();
    // The bits that the other drivers drive weaker than strong, and with supply strength.
    void othersStrengths(std::vector<std::uint32_t>& weaker, std::vector<std::uint32_t>& stronger) const;

    vpiHandle signal;
    binding::signalKind type;
    int size;
    bool vector;
    bool twoLevels;  // a SystemVerilog 2-state variable, which this simulator would let hold x and z
    std::unique_ptr<driverC> driver;  // set by driveAsOneOfMany
};

// An unpacked array of nets or variables (a memory), carried element by element: it reports the kind
// and width of its elements.
class vpiArrayC : public binding::signalC {
public:
    // The elements of the array behind handle (a vpiMemory, vpiNetArray or vpiRegArray), leftmost
    // first. Throws a text, naming the port, for an array the binding cannot carry.
    vpiArrayC(const std::string& port, vpiHandle handle);

    binding::signalKind kind() const override { return items.front()->kind(); }
    int width() const override { return items.front()->width(); }
    bool isVector() const override { return items.front()->isVector(); }
    std::vector<binding::signalC*> elements() const override;
    // The core reads and writes the elements; these only answer for the first, as width() does.
    void readLogic(std::span<std::uint8_t> codes) const override { items.front()->readLogic(codes); }
    void writeLogic(std::span<const std::uint8_t> codes) override { items.front()->writeLogic(codes); }
    std::int64_t readInteger() const override { return items.front()->readInteger(); }
    void writeInteger(std::int64_t value) override { items.front()->writeInteger(value); }
    double readReal() const override { return items.front()->readReal(); }
    void writeReal(double value) override { items.front()->writeReal(value); }

private:
    std::vector<std::unique_ptr<vpiSignalC>> items;
};

// A property's text; the simulator answers into a buffer it reuses, so the text is copied at once.
std::string copyString(PLI_INT32 property, vpiHandle handle);

}  // namespace tresso::vpi
