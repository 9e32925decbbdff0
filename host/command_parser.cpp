// command_parser.cpp: turns a command line into statements.
#include "host/command_parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/host_error.h"

namespace zelmar {

namespace {

// The cast is needed because isalpha and isalnum are undefined for negative values, which a plain
// char holding a non-ASCII byte can have.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// A newline is deliberately not a blank: it separates statements and matrix rows. '\r' is one, so
// lines ending in "\r\n" read like those ending in "\n".
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Recursive descent over one line with a single cursor, pos. Each reading method starts at pos and
// leaves it just behind what it consumed; the const methods only look ahead. The first error
// throws, so there is no partial result.
class lineReaderC {
public:
    explicit lineReaderC(const std::string& line) : s(line) {}

    std::vector<statementC> statements() {
        std::vector<statementC> out;
        for (;;) {
            skipBlanks();
            if (atEnd()) break;
            // Stray separators make no statement: "a;;b" gives two, and an empty line gives an
            // empty list.
            if (peek() == ';' || peek() == ',' || peek() == '\n') {
                pos++;
                continue;
            }
            out.push_back(statement());
            skipBlanks();
            if (atEnd()) break;
            char c = peek();
            // The separator belongs to the statement just read, so only a ';' directly behind it
            // makes it quiet. With "a = 1 2" the cursor stands on the 2 here and the error names
            // column 7.
            if (c == ';') out.back().quiet = true;
            if (c != ';' && c != ',' && c != '\n') fail("expected ';' or ',' between statements");
            pos++;
        }
        return out;
    }

private:
    // The column comes from pos, so a caller that wants to blame an earlier character moves pos
    // back first.
    [[noreturn]] void fail(const std::string& what) {
        throw hostErrorC("zelmar:parse",
                         "Cannot parse the command at column " + std::to_string(pos + 1) + ": " + what + ".");
    }
    // A '%' counts as the end only where this is asked; quoted() tests the size itself, so a '%'
    // inside quotes stays text.
    bool atEnd() const { return pos >= s.size() || s[pos] == '%'; }
    // Past the end this gives '\0', which matches none of the characters compared with, so callers
    // need no bounds check of their own.
    char peek(std::size_t ahead = 0) const { return pos + ahead < s.size() ? s[pos + ahead] : '\0'; }
    void skipBlanks() {
        while (pos < s.size() && isBlank(s[pos])) pos++;
    }
    bool endsStatement() const { return atEnd() || peek() == ';' || peek() == ',' || peek() == '\n'; }

    std::string name() {
        std::size_t start = pos;
        while (pos < s.size() && isNameChar(s[pos])) pos++;
        return s.substr(start, pos - start);
    }

    // After optional blanks, is there a single '=' (an assignment, not '==')?
    bool assignmentFollows(std::size_t from) const {
        while (from < s.size() && isBlank(s[from])) from++;
        return from < s.size() && s[from] == '=' && (from + 1 >= s.size() || s[from + 1] != '=');
    }

    statementC statement() {
        statementC st;
        if (isNameStart(peek())) {
            std::size_t start = pos;
            std::string first = name();
            // Must be tested before the command form, or "x = 3" would become a call of x with the
            // words "=" and "3".
            if (assignmentFollows(pos)) {
                st.targets.push_back(first);
                skipBlanks();
                pos++;  // '='
                skipBlanks();
                if (endsStatement()) fail("expected a value after '='");
                st.value = expression();
                return st;
            }
            // A name followed by blanks and then something that is neither '(' nor an operator that
            // could continue an expression is the command form: every word is a text argument.
            std::size_t after = pos;
            skipBlanks();
            // At least one blank is required. "pause 0.5" becomes a call with the text "0.5",
            // while "disp(x)" and "disp (x)" both go on to expression().
            if (pos > after && !endsStatement() && peek() != '(') {
                st.value.kind = expressionC::kindT::call;
                st.value.text = first;
                while (!endsStatement()) {
                    st.value.arguments.push_back(word());
                    skipBlanks();
                }
                return st;
            }
            // Back to the start of the name, since expression() reads it again and decides between
            // name, call and NaN.
            pos = start;
        } else if (peek() == '[' && targetListFollows()) {
            st.targets = targetList();
            skipBlanks();
            pos++;  // '='
            skipBlanks();
            if (endsStatement()) fail("expected a value after '='");
            st.value = expression();
            return st;
        }
        st.value = expression();
        return st;
    }

    // "[a, b] =" as opposed to a matrix literal: names only between the brackets, then '='.
    bool targetListFollows() const {
        std::size_t close = s.find(']', pos);
        if (close == std::string::npos) return false;
        bool any = false;
        // A digit is accepted inside a name but not as its first character: "[a1, b] =" passes,
        // "[1 2]" is refused at the 1 and is read as a matrix.
        bool tokenStart = true;
        for (std::size_t i = pos + 1; i < close; i++) {
            char c = s[i];
            if (isBlank(c) || c == ',') {
                tokenStart = true;
            } else if (tokenStart ? isNameStart(c) : isNameChar(c)) {
                tokenStart = false;
                any = true;
            } else {
                return false;
            }
        }
        return any && assignmentFollows(close + 1);
    }

    // Call only after targetListFollows() said yes. That guarantees a name at every turn; on any
    // other character name() would consume nothing and the loop would not end.
    std::vector<std::string> targetList() {
        std::vector<std::string> targets;
        pos++;  // '['
        for (;;) {
            skipBlanks();
            if (peek() == ',') {
                pos++;
                continue;
            }
            if (peek() == ']') {
                pos++;
                break;
            }
            targets.push_back(name());
        }
        return targets;
    }

    // Quoted and bare pieces that touch form one word: ab'c d'e gives the text "abc de". Outside
    // quotes a blank, a separator or '%' ends it.
    expressionC word() {
        expressionC e;
        e.kind = expressionC::kindT::text;
        while (!endsStatement() && !isBlank(peek())) {
            if (peek() == '\'') {
                e.text += quoted();
            } else {
                e.text += s[pos++];
            }
        }
        return e;
    }

    std::string quoted() {
        // Kept so that a missing closing quote is reported where the text opened, not where the
        // line ran out.
        std::size_t open = pos++;
        std::string text;
        for (;;) {
            if (pos >= s.size() || s[pos] == '\n') {
                pos = open;
                fail("the text has no closing quote");
            }
            if (s[pos] == '\'') {
                // A doubled quote stands for one: 'it''s' gives it's.
                if (peek(1) == '\'') {
                    text += '\'';
                    pos += 2;
                    continue;
                }
                pos++;
                return text;
            }
            text += s[pos++];
        }
    }

    bool numberFollows() const {
        std::size_t i = pos;
        if (s[i] == '+' || s[i] == '-') i++;
        if (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) return true;
        if (i + 1 < s.size() && s[i] == '.' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) return true;
        // The name check keeps "Info" a name. i is at most s.size() here, which compare() accepts
        // without throwing.
        return s.compare(i, 3, "Inf") == 0 && (i + 3 >= s.size() || !isNameChar(s[i + 3]));
    }

    // Expects numberFollows() to have said yes. The sign is taken off first and applied to the
    // result.
    double number() {
        bool negative = false;
        if (peek() == '+' || peek() == '-') negative = s[pos++] == '-';
        if (s.compare(pos, 3, "Inf") == 0) {
            pos += 3;
            return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
        // The digits are scanned by hand so that strtod sees decimal notation only; "0x10" stops
        // at the x and is refused below.
        std::size_t digits = pos;
        while (std::isdigit(static_cast<unsigned char>(peek()))) pos++;
        if (peek() == '.') {
            pos++;
            while (std::isdigit(static_cast<unsigned char>(peek()))) pos++;
        }
        if (peek() == 'e' || peek() == 'E') {
            // Remembered so that "2e+" is reported at the e.
            std::size_t mark = pos++;
            if (peek() == '+' || peek() == '-') pos++;
            if (!std::isdigit(static_cast<unsigned char>(peek()))) {
                pos = mark;
                fail("expected digits in the exponent");
            }
            while (std::isdigit(static_cast<unsigned char>(peek()))) pos++;
        }
        if (isNameChar(peek())) fail("unexpected character '" + std::string(1, peek()) + "' in a number");
        double value = std::strtod(s.substr(digits, pos - digits).c_str(), nullptr);
        return negative ? -value : value;
    }

    expressionC matrix() {
        expressionC e;
        e.kind = expressionC::kindT::matrix;
        pos++;  // '['
        std::vector<double> row;
        for (;;) {
            skipBlanks();
            char c = peek();
            if (c == ']') {
                pos++;
                break;
            }
            if (c == ';' || c == '\n') {
                pos++;
                // Empty rows are dropped, so "[1;;2]" has two rows and a ';' before the bracket
                // adds none.
                if (!row.empty()) e.rows.push_back(std::move(row));
                // A moved-from vector has no specified content; clearing makes it reliably empty
                // for the next row.
                row.clear();
                continue;
            }
            if (c == ',') {
                pos++;
                continue;
            }
            if (pos >= s.size()) fail("expected ']'");
            if (numberFollows()) {
                row.push_back(number());
            } else if (s.compare(pos, 3, "NaN") == 0 && !isNameChar(peek(3))) {
                pos += 3;
                row.push_back(std::numeric_limits<double>::quiet_NaN());
            } else {
                fail("expected a number or ']'");
            }
        }
        // The last row has no separator to store it. "[]" leaves rows empty, and the length check
        // below then has nothing to compare.
        if (!row.empty()) e.rows.push_back(std::move(row));
        for (auto& r : e.rows) {
            if (r.size() != e.rows[0].size()) fail("the rows of the matrix differ in length");
        }
        return e;
    }

    // Reads a single value and knows no operators: after "1+2" the rest, "+2", is left for the
    // caller, which refuses it.
    expressionC expression() {
        skipBlanks();
        expressionC e;
        char c = peek();
        if (c == '\'') {
            e.kind = expressionC::kindT::text;
            e.text = quoted();
        } else if (c == '[') {
            e = matrix();
        } else if (pos < s.size() && numberFollows()) {
            // Tested before names so that "Inf" is a number. kind is not set here; the branch
            // relies on the one a new expressionC starts with.
            e.number = number();
        } else if (isNameStart(c)) {
            e.text = name();
            e.kind = expressionC::kindT::name;
            std::size_t afterName = pos;
            skipBlanks();
            // Blanks before '(' are accepted, so "f (1)" is a call; without a '(' the cursor
            // returns to the end of the name.
            if (peek() != '(') pos = afterName;
            if (peek() == '(') {
                e.kind = expressionC::kindT::call;
                e.arguments = argumentList();
            } else if (e.text == "NaN") {
                e.kind = expressionC::kindT::number;
                e.number = std::numeric_limits<double>::quiet_NaN();
            }
        } else if (pos >= s.size() || atEnd()) {
            fail("expected a value");
        } else {
            fail("unexpected character '" + std::string(1, c) + "'");
        }
        return e;
    }

    // Arguments are read by expression(), so calls nest: f(g(1), [1 2]). After a comma a value
    // must follow, and "f(1,)" fails at the ')'.
    std::vector<expressionC> argumentList() {
        std::vector<expressionC> args;
        pos++;  // '('
        skipBlanks();
        if (peek() == ')') {
            pos++;
            return args;
        }
        for (;;) {
            args.push_back(expression());
            skipBlanks();
            if (peek() == ',') {
                pos++;
                continue;
            }
            if (peek() == ')') {
                pos++;
                return args;
            }
            fail("expected ',' or ')'");
        }
    }

    // Not a copy: the line must outlive the reader.
    const std::string& s;
    // Never beyond s.size(), as each advance follows a test of the character there; substr() and
    // compare() would throw otherwise.
    std::size_t pos = 0;
};

}  // namespace

// The reader lives only for this expression, and the statements own their texts, so nothing refers
// to line afterwards.
std::vector<statementC> commandParserC::parse(const std::string& line) { return lineReaderC(line).statements(); }

}  // namespace zelmar
