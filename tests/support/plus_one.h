// plusOneC: a Zelmar function that answers each connection with its own value, and its simulator side.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/server_connection.h"
#include "host/embedding.h"

namespace vindar::test {

// Defines "plusone" on the host: in port q gets out port d plus one, and the next call time is the
// call's time plus one unit (precision 0, so the time arrives as whole seconds). A reply that comes
// back to the wrong connection, or from the wrong call, shows as a wrong q or a wrong time.
void definePlusOne(zelmar::hostC& host);

// A simulator whose calls to "plusone" are checked. Ports: d (id 1, integer, sent), q (id 2,
// integer, driven); function id 1.
class plusOneClientC {
public:
    explicit plusOneClientC(std::unique_ptr<tresso::serverConnectionC> connection);

    // Sends d = value, calls at time, and reads the reply within timeout. Answers an empty text when
    // q came back as value + 1 and the next time as time + 1, else what was wrong. A timeout of 0
    // reads without a bound of its own (a bounded read costs a thread per call): the caller then
    // bounds the wait, by closing the client from another thread.
    std::string call(std::int32_t value, std::int64_t time,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::unique_ptr<tresso::serverConnectionC> client;
};

}  // namespace vindar::test
