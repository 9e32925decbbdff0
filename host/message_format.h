// message_format.h: C-style formatting of a message from a format text and array arguments, as
// error(id, format, ...) does it.
#ifndef ZELMAR_HOST_MESSAGE_FORMAT_H
#define ZELMAR_HOST_MESSAGE_FORMAT_H

#include <string>

#include "zelmar.h"

namespace zelmar {

// Understands the escapes \n \t \\ and the conversions %d %i %u %c %s %f %e %g %x %o %% with flags,
// width and precision. Each conversion takes the next argument (a text for %s, a number otherwise);
// a conversion without an argument ends the message there.
std::string formatMessage(const std::string& format, const zxArray* const* args, int count);

}  // namespace zelmar

#endif
