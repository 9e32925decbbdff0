// console.cpp: the host's console, captured per command and optionally echoed.
#include "host/console.h"

#include <cstdio>

namespace zelmar {

namespace {
std::string withLineEnd(std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}
}  // namespace

void consoleC::emit(const std::string& text, std::FILE* stream) {
    if (!echo || text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void consoleC::print(const std::string& text) {
    if (!frames.empty()) {
        frames.back()->printed += text;
        frames.back()->console += text;
    }
    emit(text);
}

void consoleC::warn(const std::string& text) {
    std::string line = withLineEnd("Warning: " + text);
    if (!frames.empty()) {
        frames.back()->warnings += line;
        frames.back()->console += line;
    }
    emit(line);
}

std::string consoleC::errorLine(const std::string& identifier, const std::string& text) {
    return withLineEnd((identifier.empty() ? "Error: " : "Error [" + identifier + "]: ") + text);
}

void consoleC::error(const std::string& identifier, const std::string& text, bool alsoPrinted) {
    std::string line = errorLine(identifier, text);
    if (!frames.empty()) {
        if (alsoPrinted) frames.back()->printed += line;
        frames.back()->console += line;
    }
    // Errors go where a shell or CI looks for them, apart from what the commands print.
    emit(line, stderr);
}

}  // namespace zelmar
