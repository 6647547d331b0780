/*
 * Checks the splitter against a table of command lines and the arguments each must give, from
 * blank lines and quoted program names to runs of backslashes, repeated quotes and a quote that is
 * never closed.
 */
#include "command_line.h"

#include <gtest/gtest.h>

TEST(CommandLine, SplitsLikeTheWindowsShell)
{
    using Args = std::vector<std::string>;
    struct Case {
        const char* line;
        Args args;
    };
    // Raw strings show backslashes and quotes just as the splitter receives them; only the case
    // with a tab needs an ordinary literal.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"  prog   a\tb  ", {"prog", "a", "b"}},
        {R"("C:\Program Files\x.exe" -w 2000)", {R"(C:\Program Files\x.exe)", "-w", "2000"}},
        {R"(C:\dir\prog.exe "x")", {R"(C:\dir\prog.exe)", "x"}},
        {R"("quoted prog"x y)", {"quoted prog", "x", "y"}},
        {R"(prog "two words" "" end)", {"prog", "two words", "", "end"}},
        {R"(prog a"b c"d)", {"prog", "ab cd"}},
        {R"(prog a\b\\c)", {"prog", R"(a\b\\c)"}},
        {R"(prog a\"b)", {"prog", R"(a"b)"}},
        {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
        {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        {R"(prog "a\\" b)", {"prog", R"(a\)", "b"}},
        {R"(prog "a""b")", {"prog", R"(a"b)"}},
        {R"(prog """")", {"prog", R"(")"}},
        {R"(prog "a"" b")", {"prog", R"(a")", "b"}},
        {R"(prog "unterminated arg)", {"prog", "unterminated arg"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orx::splitCommandLine(c.line), c.args) << c.line;
}
