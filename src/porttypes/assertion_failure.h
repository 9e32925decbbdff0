// dbg::assertionFailureC: the exception of a broken internal precondition, carrying one text.
#pragma once

#include <string>
#include <utility>

namespace vindar::dbg {

// Thrown only where the module's own calling order has been broken (a port's toHost before it ever
// had values). It is deliberately not a std::string, so that code catching text failures does not
// mistake it for a conversion message; whoever runs port code on Zelmar's thread must catch it too.
class assertionFailureC {
public:
    explicit assertionFailureC(std::string text = {}) : message(std::move(text)) {}
    const std::string& text() const { return message; }

private:
    std::string message;
};

}  // namespace vindar::dbg
