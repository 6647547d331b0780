/*
 * Splits a Windows-style command line in two stages over one shrinking view: the program name is
 * taken off the front, then a character loop cuts up the rest. The loop carries a count of pending
 * backslashes and a quoting state, and both are back at zero when a new word begins. An empty or
 * all-blank line gives an empty vector.
 */
#include "command_line.h"

namespace orx {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The program name keeps its backslashes: Windows paths are full of them.
std::string_view takeProgramName(std::string_view& s)
{
    std::string_view name;
    if (!s.empty() && s.front() == '"') {
        size_t close = s.find('"', 1);
        name = s.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        // Without a closing quote the name is the whole rest and no arguments follow.
        s = close == std::string_view::npos ? std::string_view{} : s.substr(close + 1);
    } else {
        size_t end = 0;
        while (end < s.size() && !isBlank(s[end]))
            ++end;
        name = s.substr(0, end);
        s.remove_prefix(end);
    }
    return name;
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view s)
{
    std::vector<std::string> args;
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    if (s.empty())
        return args;
    args.emplace_back(takeProgramName(s));

    std::string arg;
    // Set by any character of a word, quotes included, so "" still gives an empty argument.
    bool inArg = false;
    size_t backslashes = 0;  // directly before the current character
    int quotes = 0;          // odd: inside quotes
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (isBlank(c) && quotes == 0) {
            if (inArg)
                args.push_back(std::move(arg));
            arg.clear();
            inArg = false;
            backslashes = 0;
            ++i;
            continue;
        }
        inArg = true;
        if (c == '\\') {
            arg += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c != '"') {
            arg += c;
            backslashes = 0;
            ++i;
            continue;
        }
        // Half the backslashes before a quote stay; an odd one out escapes it.
        arg.resize(arg.size() - (backslashes + 1) / 2);
        // For a\\\"b three backslashes are pending: (3 + 1) / 2 = 2 were cut, one stays, and the
        // odd count adds a literal quote.
        if (backslashes % 2 == 0)
            ++quotes;
        else
            arg += '"';
        backslashes = 0;
        ++i;
        // In "a""b" the quote after a makes 2 and the next makes 3, which adds a literal quote and
        // ends the quoting.
        for (; i < s.size() && s[i] == '"'; ++i) {
            if (++quotes == 3) {
                arg += '"';
                quotes = 0;
            }
        }
        // Two means opened and closed again; only 0 lets a blank end the word.
        if (quotes == 2)
            quotes = 0;
    }
    if (inArg)
        args.push_back(std::move(arg));
    return args;
}

} // namespace orx
