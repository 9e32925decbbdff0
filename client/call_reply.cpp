// callReplyC: lookup of the port values in a reply.
#include "client/call_reply.h"

namespace tresso {

const portValueC* callReplyC::value(std::int32_t id) const {
    for (const portValueC& v : values)
        if (v.id == id)
            return &v;
    return nullptr;
}

const portValueC& callReplyC::at(std::int32_t id) const {
    if (const portValueC* v = value(id))
        return *v;
    throw "The reply holds no value for port " + std::to_string(id);
}

}  // namespace tresso
