// enumPortC: what the two enumeration port types share: labels, host rows and conversions.
#pragma once

#include <map>
#include <string>

#include "porttypes/port_type.h"

namespace vindar {

// On the wire a value is a literal index; in Zelmar it is the label's text: a character row for a
// scalar port, a cell array of character rows for an array port. Each row is made once, as wide as
// the longest label, and only its characters and column count change afterwards. enum8PortC and
// enum32PortC differ only in the width of the indices.
class enumPortC : public portTypeC {
public:
    zxArray* toHost() override;
    void fromHost(const zxArray* array) override;
    zxArray* describe() const override;
    bool reshapesHostArray() const override { return count() == 1; }
    // One row per element (one for a scalar port), each labelRowOverhead plus the longest label's
    // characters.
    std::uint64_t labelRowBytes() const override;

    std::int32_t lowIndex() const { return low; }
    std::int32_t highIndex() const { return high; }
    const std::map<std::int32_t, std::string>& labels() const { return indexToLiteral; }

protected:
    enumPortC(std::int32_t kind, std::uint32_t width, channelC& channel);

    // Reads one label for each index from low to high; refuses more than maxEnumerationLiterals
    // before reading any of them.
    void readLabels(std::int32_t lowIndex, std::int32_t highIndex);

private:
    std::int32_t indexAt(std::uint32_t element) const;
    void storeIndex(std::uint32_t element, std::int32_t index);
    std::int32_t lookUp(const std::string& label) const;
    void showLabel(zxArray* row, std::int32_t index) const;

    std::map<std::int32_t, std::string> indexToLiteral;
    std::map<std::string, std::int32_t> literalToIndex;
    std::int32_t low = 0;
    std::int32_t high = -1;
    std::size_t widest = 0;  // characters of the longest label
};

}  // namespace vindar
