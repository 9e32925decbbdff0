// console.h: the host's console: printed text, warnings and error lines, captured per command and
// optionally echoed as they happen: printed text and warnings to standard output, errors to
// standard error.
#ifndef ZELMAR_HOST_CONSOLE_H
#define ZELMAR_HOST_CONSOLE_H

#include <cstdio>
#include <string>
#include <vector>

#include "host/embedding.h"

namespace zelmar {

// Host thread only. Each command that the embedding program runs pushes the result it fills; output
// made while no command runs (a callback served while idle) is only echoed.
class consoleC {
public:
    explicit consoleC(bool echo) : echo(echo) {}

    void push(resultC* frame) { frames.push_back(frame); }
    void pop() { frames.pop_back(); }

    void print(const std::string& text);
    void warn(const std::string& text);
    // An error line as the command line shows it; alsoPrinted puts it into the printed text too
    // (an error caught inside the command, e.g. by zexEvalString, is part of what the command printed).
    void error(const std::string& identifier, const std::string& text, bool alsoPrinted);

    // "Error [ID]: text" or "Error: text", with a line end unless the text ends with one.
    static std::string errorLine(const std::string& identifier, const std::string& text);

private:
    // Writes text to stream at once when echoing; stdout and stderr are flushed at every line, so the
    // two streams keep their order for a reader that merges them.
    void emit(const std::string& text, std::FILE* stream = stdout);
    bool echo;
    std::vector<resultC*> frames;
};

}  // namespace zelmar

#endif
