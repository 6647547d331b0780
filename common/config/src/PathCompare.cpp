/*
 * Compares two paths by walking both strings with one index each, matching separator run against
 * separator run and component against component, without building normalised copies.
 */
#include "orx/PathCompare.h"

#include <string>

namespace orx {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

size_t skipSeparators(const std::string& s, size_t i)
{
    while (i < s.size() && isSeparator(s[i]))
        ++i;
    return i;
}

size_t componentEnd(const std::string& s, size_t i)
{
    while (i < s.size() && !isSeparator(s[i]))
        ++i;
    return i;
}

} // namespace

bool pathsEqual(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const std::string& sa = a.native();
    const std::string& sb = b.native();
    size_t i = 0, j = 0;
    for (;;) {
        const bool sepA = i < sa.size() && isSeparator(sa[i]);
        const bool sepB = j < sb.size() && isSeparator(sb[j]);
        // One side has a separator where the other has a name or its end: "a/" differs from "a".
        if (sepA != sepB)
            return false;
        if (sepA) {
            i = skipSeparators(sa, i);
            j = skipSeparators(sb, j);
            continue;
        }
        const size_t ei = componentEnd(sa, i);
        const size_t ej = componentEnd(sb, j);
        if (sa.compare(i, ei - i, sb, j, ej - j) != 0)
            return false;
        i = ei;
        j = ej;
        // Two empty paths, or "a//" and "a/", end here after comparing empty components.
        if (i == sa.size() && j == sb.size())
            return true;
    }
}

} // namespace orx
