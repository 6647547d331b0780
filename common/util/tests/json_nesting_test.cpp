/*
 * Checks which texts the JSON nesting limit lets through, with cases right at the limit and one
 * level past it. Brackets count only outside strings, and text that is not valid JSON is judged as
 * well. Texts that fit and are valid are also parsed and written out again.
 */
#include "orx/json_nesting.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// Wraps inner in depth copies of open and close. The levels are depth times the brackets in open,
// so 50000 copies of a pair make 100,000.
std::string nestedText(const char* open, const char* close, size_t depth, const char* inner = "1")
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += open;
    text += inner;
    for (size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

} // namespace

TEST(JsonNesting, TextsNestingPastTheLimitAreRefusedWhatEverTheyHold)
{
    const size_t limit = orx::kMaxJsonNesting;
    // Many brackets but little depth: each item closes its two levels before the next begins.
    std::string wide;
    for (int i = 0; i < 10000; ++i)
        wide += "{\"a\":[1]},";
    struct Case {
        const char* name;
        std::string text;
        bool fits;
    };
    // In the escaped-backslash case the string ends early, so the limit brackets after it add to
    // the first one and make limit + 1.
    const Case cases[] = {
        {"objects at the limit", nestedText("{\"a\":", "}", limit), true},
        {"objects one past", nestedText("{\"a\":", "}", limit + 1), false},
        {"lists at the limit", nestedText("[", "]", limit), true},
        {"lists one past", nestedText("[", "]", limit + 1), false},
        {"mixed, 100,000 levels", nestedText("{\"z\":[", "]}", 50000), false},
        {"never closed", std::string(limit + 1, '['), false},
        {"brackets inside a string", "[\"" + std::string(100000, '[') + "\"]", true},
        {"an escaped quote keeps the string open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"an escaped backslash closes it", "[\"\\\\\"" + std::string(limit, '[') + "]", false},
        {"wide and shallow", "[" + wide + nestedText("[", "]", 3) + "]", true},
        {"stray closers lower nothing below zero", std::string(1000, ']') + nestedText("[", "]", limit), true},
        {"no JSON", "plain text, not a bracket", true},
        {"empty", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orx::jsonNestingFits(c.text), c.fits);
        // Whatever fits parses without the recursion the limit guards.
        if (c.fits && nlohmann::json::accept(c.text)) {
            EXPECT_NO_THROW((void)nlohmann::json::parse(c.text).dump());
        }
    }
}
