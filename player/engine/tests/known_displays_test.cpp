// A display's name stays with its monitor for the player's life, whatever
// comes, goes and is listed first.
#include "engine/KnownDisplays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Monitors by the platform's names, in the platform's order.
DisplayList listOf(const std::vector<std::string>& monitors)
{
    // Only monitorName is filled in, so the DISPLAYn names the tests check have to come from
    // KnownDisplays and not from the input.
    DisplayList list;
    for (const std::string& m : monitors) {
        DisplayInfo d;
        d.monitorName = m;
        list.displays.push_back(d);
    }
    return list;
}

// "monitor=DISPLAYn" of each known display, in the list's order.
std::vector<std::string> namesOf(const orx::KnownDisplays& known)
{
    std::vector<std::string> out;
    for (const DisplayInfo& d : known.get().displays)
        out.push_back(d.monitorName + "=" + d.name);
    return out;
}

TEST(KnownDisplays, AMonitorKeepsItsNumberThroughChangesOfTheOthers)
{
    // One change of the monitors: what the platform lists, in its order, and the whole list
    // expected after it, in the order of the numbers.
    struct Step {
        std::vector<std::string> monitors;
        std::vector<std::string> named;
    };
    // A number stays taken while its monitor is away: with b gone, the new n becomes DISPLAY3, and
    // b gets DISPLAY2 again on its return.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } scenarios[] = {
        {"the first goes and comes back listed last",
         {{{"a", "b", "c"}, {"a=DISPLAY1", "b=DISPLAY2", "c=DISPLAY3"}},
          {{"b", "c"}, {"b=DISPLAY2", "c=DISPLAY3"}},
          {{"b", "c", "a"}, {"a=DISPLAY1", "b=DISPLAY2", "c=DISPLAY3"}}}},
        {"the middle and the last go, come back in the other order",
         {{{"a", "b", "c"}, {"a=DISPLAY1", "b=DISPLAY2", "c=DISPLAY3"}},
          {{"a"}, {"a=DISPLAY1"}},
          {{"a", "c"}, {"a=DISPLAY1", "c=DISPLAY3"}},
          {{"a", "c", "b"}, {"a=DISPLAY1", "b=DISPLAY2", "c=DISPLAY3"}}}},
        {"the primary listed first",
         {{{"a", "b"}, {"a=DISPLAY1", "b=DISPLAY2"}}, {{"b", "a"}, {"a=DISPLAY1", "b=DISPLAY2"}}}},
        {"one never seen takes the next number, also while another is away",
         {{{"a", "b"}, {"a=DISPLAY1", "b=DISPLAY2"}},
          {{"a"}, {"a=DISPLAY1"}},
          {{"n", "a"}, {"a=DISPLAY1", "n=DISPLAY3"}},
          {{"b", "n", "a"}, {"a=DISPLAY1", "b=DISPLAY2", "n=DISPLAY3"}}}},
        {"all gone, then back in another order",
         {{{"a", "b", "c"}, {"a=DISPLAY1", "b=DISPLAY2", "c=DISPLAY3"}},
          {{}, {}},
          {{"c", "b", "a"}, {"a=DISPLAY1", "b=DISPLAY2", "c=DISPLAY3"}}}},
        {"two of one name each keep a number",
         {{{"a", "a"}, {"a=DISPLAY1", "a=DISPLAY2"}}, {{"b", "a", "a"}, {"a=DISPLAY1", "a=DISPLAY2", "b=DISPLAY3"}}}},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.what);
        // The first step goes in through the constructor and the later ones through set(), so both
        // ways of giving a list are covered. Each scenario needs a fresh object, or numbers from
        // the previous one would carry over.
        orx::KnownDisplays known(listOf(s.steps.front().monitors));
        for (size_t i = 0; i < s.steps.size(); ++i) {
            SCOPED_TRACE(i);
            if (i > 0)
                known.set(listOf(s.steps[i].monitors));
            EXPECT_EQ(namesOf(known), s.steps[i].named);
        }
    }
    // Ten and more sort by number, not as text.
    std::vector<std::string> many;
    // Eleven monitors, a to k, so b is DISPLAY2 and k is DISPLAY11. Sorted as text, DISPLAY11
    // would come first.
    for (char c = 'a'; c <= 'k'; ++c)
        many.push_back(std::string(1, c));
    orx::KnownDisplays known(listOf(many));
    known.set(listOf({"k", "b"}));
    EXPECT_EQ(namesOf(known), (std::vector<std::string>{"b=DISPLAY2", "k=DISPLAY11"}));
    // The empty DisplayInfo makes a missing display fail the comparison instead of reading an
    // empty optional.
    EXPECT_EQ(known.named("DISPLAY11").value_or(DisplayInfo{}).monitorName, "k");
    // Monitor a had DISPLAY1 but is not in the present list, so looking up its name finds nothing.
    EXPECT_FALSE(known.named("DISPLAY1"));
}

} // namespace
