// callReplyC: everything the server answered to one call request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/port_value.h"

namespace tresso {

enum class replyStatus {
    nextTime,    // the call succeeded and asks to be called again at nextTime
    noNextTime,  // the call succeeded without a next time
    sameError,   // the function failed with the same message as the previous error reply
    error,       // the function failed with errorText
};

struct callReplyC {
    // The changed in ports, in the order the server sent them.
    std::vector<portValueC> values;
    replyStatus status = replyStatus::noNextTime;
    std::int64_t nextTime = 0;
    // error: the message sent. sameError: the message of the last error reply this client read, which
    // the server declined to repeat.
    std::string errorText;

    // The value that came back for a port, or null when the call did not change it.
    const portValueC* value(std::int32_t id) const;
    // As value, but a missing port is a failure with a text naming it.
    const portValueC& at(std::int32_t id) const;
};

}  // namespace tresso
