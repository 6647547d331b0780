/*
 * Reads version information from a text record stored as a module's resource. The record has
 * [table] headings followed by name=value lines, and a path such as \table\name selects one value.
 * versionRecord fetches the text, queryVersionValue scans it from the top, and versionTranslations
 * decodes one particular value into numbers. Results are views into the text passed in, so they
 * last no longer than it does.
 */
#include "plat/version.h"

#include "plat/resources.h"

#include <string>

namespace plat {

namespace {

// Compares without regard to ASCII case; other bytes must be equal.
bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // The carriage return is dropped at the end only, which is where CRLF text leaves it once
    // lines are split at the newline.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Takes one to four hex digits off the front of `s`. A failure leaves *out alone, though leading
// blanks may be gone from `s`.
bool takeHex16(std::string_view& s, uint32_t* out)
{
    s = trimmed(s);
    size_t n = 0;
    uint32_t v = 0;
    while (n < s.size() && n < 4) {
        char c = s[n];
        int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0)
            break;
        // For "04b0", v runs 0, 4, 75, 1200.
        v = v * 16 + static_cast<uint32_t>(d);
        ++n;
    }
    // The number must end at a blank or at the end of the text: "04090" stops after four digits
    // with a digit following and is refused.
    if (n == 0 || (n < s.size() && s[n] != ' ' && s[n] != '\t'))
        return false;
    s.remove_prefix(n);
    *out = v;
    return true;
}

} // namespace

std::string_view versionRecord(Module module)
{
    Resource r = findResource(module, kVersionResourceId, kVersionResourceType);
    return r.data ? std::string_view(reinterpret_cast<const char*>(r.data), r.size) : std::string_view{};
}

std::optional<std::string_view> queryVersionValue(std::string_view record, std::string_view path)
{
    if (path.starts_with('\\'))
        path.remove_prefix(1);
    // Only the last backslash splits, so a table name may contain some itself: \A\B\C means name C
    // in table A\B.
    size_t split = path.rfind('\\');
    if (split == std::string_view::npos)
        return std::nullopt;
    const std::string_view table = path.substr(0, split);
    const std::string_view name = path.substr(split + 1);
    bool inTable = false;
    while (!record.empty()) {
        size_t nl = record.find('\n');
        std::string_view line = trimmed(record.substr(0, nl));
        record = nl == std::string_view::npos ? std::string_view{} : record.substr(nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // A heading without its closing bracket ends the current table and opens none. Testing
            // the bracket first also keeps a lone "[" away from the size - 2 below zero.
            inTable = line.back() == ']' && sameText(trimmed(line.substr(1, line.size() - 2)), table);
            continue;
        }
        size_t eq = line.find('=');
        // The first '=' splits the line, so a value may contain more of them. The first matching
        // line wins.
        if (inTable && eq != std::string_view::npos && sameText(trimmed(line.substr(0, eq)), name))
            return trimmed(line.substr(eq + 1));
    }
    return std::nullopt;
}

std::vector<uint32_t> versionTranslations(std::string_view record)
{
    std::vector<uint32_t> out;
    std::optional<std::string_view> value = queryVersionValue(record, "\\VarFileInfo\\Translation");
    if (!value)
        return out;
    std::string_view s = *value;
    uint32_t language = 0, codePage = 0;
    // Pairs of language and code page: "0409 04b0" becomes 0x04B00409. Reading stops at the first
    // malformed number, and a language without its code page is dropped.
    while (takeHex16(s, &language) && takeHex16(s, &codePage))
        out.push_back(language | codePage << 16);
    return out;
}

} // namespace plat
