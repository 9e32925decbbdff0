// verilatedSignalC: a signal of a Verilated model as the binding core reads and drives it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "binding/simulator.h"
#include "verilator/model_signal.h"

namespace tresso::verilator {

class verilatedSimulatorC;
struct signalStorageC;

// Verilator's values are 2-state. A bit reads as 0 or 1. Of the values a function may drive, 1 and
// H set a bit; every other one (0, L, and X, Z, U, W, - which the model cannot hold) clears it, as
// Verilator itself settles an unknown to 0.
class verilatedSignalC : public binding::signalC {
public:
    // driver: where the values written go, when that is not the signal itself (an input port of a
    // sub-instance, which the model copies from what its parent connects to it).
    verilatedSignalC(verilatedSimulatorC& simulator, modelSignalC signal, binding::signalKind kind,
                     std::optional<modelSignalC> driver = std::nullopt);

    binding::signalKind kind() const override { return type; }
    int width() const override;
    bool isVector() const override { return signal.vector(); }
    std::vector<std::int32_t> arrayDims() const override { return signal.arrayDims(); }
    std::vector<binding::signalC*> elements() const override;
    void readLogic(std::span<std::uint8_t> codes) const override;
    void writeLogic(std::span<const std::uint8_t> codes) override;
    std::int64_t readInteger() const override;
    void writeInteger(std::int64_t value) override;
    double readReal() const override;
    void writeReal(double value) override;
    std::uint8_t edgeCode() const override;

    signalStorageC& storageRecord() const { return storage; }
    const modelSignalC& model() const { return signal; }

private:
    const std::uint8_t* from() const;
    const modelSignalC& target() const { return driver ? *driver : signal; }

    verilatedSimulatorC& simulator;
    modelSignalC signal;
    std::optional<modelSignalC> driver;
    binding::signalKind type;
    signalStorageC& storage;
    std::vector<std::unique_ptr<verilatedSignalC>> items;  // an array's elements
};

}  // namespace tresso::verilator
