// host_error.h: the exception with which a Zelmar error unwinds from zexErrMsgIdAndTxt to the host.
#ifndef ZELMAR_HOST_HOST_ERROR_H
#define ZELMAR_HOST_HOST_ERROR_H

#include <string>

namespace zelmar {

// Only the host throws and catches this type; module code never sees its definition, so it cannot
// catch it by name (a catch-all block in a module would still swallow it, which the header warns of).
// It deliberately derives from nothing: a module's catch (std::exception&) must not take it.
class __attribute__((visibility("default"))) hostErrorC {
public:
    hostErrorC(std::string identifier, std::string text)
        : identifier(std::move(identifier)), text(std::move(text)) {}
    std::string identifier;  // empty when the error has none
    std::string text;
};

}  // namespace zelmar

#endif
