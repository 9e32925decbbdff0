// command_parser.h: turns a command line into statements: calls, assignments and the command form.
#ifndef ZELMAR_HOST_COMMAND_PARSER_H
#define ZELMAR_HOST_COMMAND_PARSER_H

#include <string>
#include <vector>

namespace zelmar {

// One argument or right-hand side.
struct expressionC {
    enum class kindT { text, number, matrix, name, call };
    kindT kind = kindT::number;
    std::string text;  // the text of a 'quoted text', or the name of a name or call
    double number = 0;
    std::vector<std::vector<double>> rows;  // a matrix literal, row by row; none for []
    std::vector<expressionC> arguments;     // of a call
};

struct statementC {
    std::vector<std::string> targets;  // "x = ..." or "[a, b] = ..."; none for a plain call
    expressionC value;
    bool quiet = false;  // ended by a semicolon: nothing is displayed
};

// Grammar of one line (statements separated by ';' or ','; '%' starts a comment):
//   statement := [target '='] expression | NAME WORD...      (command form: each word is a text)
//   target    := NAME | '[' NAME {[','] NAME} ']'
//   expression:= 'text' | number | '[' [row {';' row}] ']' | NAME | NAME '(' [expression {',' expression}] ')'
//   number    := [+-] (digits ['.' digits] | '.' digits) [e [+-] digits] | [+-] Inf | NaN
// A malformed line raises a host error that names the column and what was expected.
class commandParserC {
public:
    static std::vector<statementC> parse(const std::string& line);
};

}  // namespace zelmar

#endif
