/*
 * Checks strict UTF-8 validation and the replacement of ill-formed bytes against one shared table
 * of texts. The first test sends each text through the whole-string check and, a byte at a time,
 * through the incremental one, and both must give the table's verdict. The second compares the
 * repaired text with the table and with what nlohmann::json writes in its replace mode, so the two
 * writers cannot drift apart unnoticed.
 */
#include "orx/utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string text;
    bool valid;
    std::string replaced; // what the writers put in its place
};

// U+FFFD in UTF-8. It must stay above kCases, whose initialisers read it: objects in one file are
// built in order of definition.
const std::string kFffd = "\xEF\xBF\xBD";

// The replacement counts follow from where a sequence breaks: E0 admits only A0 to BF next, so in
// E0 80 AF the 80 breaks it, and E0, 80 and AF each become one U+FFFD.
const Case kCases[] = {
    {"empty", "", true, ""},
    {"ASCII with a NUL", std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", true,
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
    {"the edges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true,
     "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"the query of the report", "\xFF\xFE", false, kFffd + kFffd},
    {"a stray continuation byte", "a\x80z", false, "a" + kFffd + "z"},
    {"overlong slash, two bytes", "\xC0\xAF", false, kFffd + kFffd},
    {"overlong, three bytes", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
    {"overlong, four bytes", "\xF0\x8F\xBF\xBF", false, kFffd + kFffd + kFffd + kFffd},
    {"a surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
    {"five-byte form", "\xF8\x88\x80\x80\x80", false, kFffd + kFffd + kFffd + kFffd + kFffd},
    // A broken-off sequence is one replacement, and the byte that broke it
    // counts again on its own.
    {"cut by ASCII", "\xE2\x82x", false, kFffd + "x"},
    {"cut by a new sequence", "\xE2\xC3\xA9", false, kFffd + "\xC3\xA9"},
    {"cut by the end", "ok\xF0\x9F\x8E", false, "ok" + kFffd},
};

TEST(Utf8, StrictCheckWholeAndBytewise)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orx::isValidUtf8(c.text), c.valid);
        orx::Utf8Check check;
        for (const char b : c.text)
            check.feed(static_cast<uint8_t>(b));
        EXPECT_EQ(check.complete(), c.valid);
        // A well-formed text cut short is open at worst, never refused:
        // what arrives in pieces is not judged before its end.
        if (c.valid && !c.text.empty()) {
            orx::Utf8Check open;
            open.feed(std::string_view(c.text).substr(0, c.text.size() - 1));
            EXPECT_FALSE(open.failed());
        }
    }
    orx::Utf8Check check;
    EXPECT_FALSE(check.feed("\xFF"));
    EXPECT_FALSE(check.feed("plain")) << "a failure stays until reset";
    check.reset();
    EXPECT_TRUE(check.feed("plain"));
    EXPECT_TRUE(check.complete());
}

TEST(Utf8, ReplacementIsTheJsonWritersReplacement)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string replaced = orx::replaceInvalidUtf8(c.text);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_TRUE(orx::isValidUtf8(replaced));
        const std::string dumped =
            nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // JSON writes a NUL as a six-character escape, so that dump cannot equal the raw text in
        // quotes.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(dumped, "\"" + replaced + "\"");
        }
    }
}

} // namespace
