/*
 * Text helpers that keep no state between calls: ASCII lowering, printf-style appending, splitting
 * at a separator, UTF-8 to Latin-1, a tray tip and number readers. The two appending functions
 * share one formatter with a fixed buffer. Of the number readers, the show reader narrows what the
 * plain one accepts to the range of a float, and both refuse bad text, while the wait reader takes
 * what it can and clamps.
 */
#include "orx/util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

void appendFormatted(std::string& str, const char* fmt, va_list args)
{
    if (!fmt)
        return;
    char buf[4096];
    // At most 4095 characters are appended: a result of 5000 is cut to the buffer, less its
    // terminator.
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    // vsnprintf reports the length it would have needed, not what it wrote.
    if (n > 0)
        str.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// The lead byte of a multi-byte sequence: how many bytes follow it and the
// bits it carries; false for a byte that cannot lead one.
bool leadByte(unsigned char b, size_t* following, uint32_t* bits)
{
    struct Lead { unsigned char first, last, mask; size_t following; };
    // The five- and six-byte forms are listed too, so that such a sequence is passed over whole
    // and becomes one blank. Continuation bytes, 0xFE and 0xFF match no row.
    static constexpr Lead leads[] = {
        {0xC0, 0xDF, 0x1F, 1}, {0xE0, 0xEF, 0x0F, 2}, {0xF0, 0xF7, 0x07, 3},
        {0xF8, 0xFB, 0x03, 4}, {0xFC, 0xFD, 0x01, 5},
    };
    for (const Lead& l : leads) {
        if (b >= l.first && b <= l.last) {
            *following = l.following;
            *bits = b & l.mask;
            return true;
        }
    }
    return false;
}

} // namespace

std::string util_ToLower(const std::string& text)
{
    std::string out(text);
    // Compares bytes without the locale, so the bytes of UTF-8 sequences stay as they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string& util_AppendFormat(std::string& str, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    appendFormatted(str, fmt, args);
    va_end(args);
    return str;
}

std::string& util_AppendLine(std::string& str, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    appendFormatted(str, fmt, args);
    va_end(args);
    str += "\r\n";
    return str;
}

// Replaces the contents of tokens and returns their count. Empty tokens are kept before a
// separator but not at the end of the text: "a,b,," gives a, b and one empty token.
size_t util_SplitString(const std::string& text, std::vector<std::string>& tokens, char separator)
{
    tokens.clear();
    std::string token;
    size_t i = 0;
    while (i < text.size()) {
        // A quoted stretch joins the current token without its quotes, and separators in it do not
        // count: k="a b" c split at blanks gives k=a b and c.
        if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            token.append(text, i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            if (close == std::string::npos || close + 1 >= text.size())
                break;
            // The character after the closing quote is taken as it is, even
            // another quote.
            i = close + 1;
        }
        if (text[i] == separator) {
            tokens.push_back(std::move(token));
            // A moved-from string holds an unspecified value, so it is emptied before reuse.
            token.clear();
        } else {
            token += text[i];
        }
        ++i;
    }
    if (!token.empty())
        tokens.push_back(std::move(token));
    return tokens.size();
}

size_t util_Utf8ToLatin1(std::string_view utf8, std::vector<char>& text)
{
    text.clear();
    // The text ends at its first zero byte; without one, find gives npos and substr keeps
    // everything.
    utf8 = utf8.substr(0, utf8.find('\0'));
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t following = 0;
        uint32_t cp = 0;
        if (!leadByte(b, &following, &cp)) {
            text.push_back(' ');
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text ends the conversion; what came before is kept
        // and no blank is added.
        if (following >= utf8.size() - i)
            break;
        // The following bytes are not checked for being continuation bytes.
        for (size_t k = 1; k <= following; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += following + 1;
        // C3 A9 gives 3 << 6 | 0x29 = 0xE9, which fits one byte. Zero and code points past 255
        // become a blank.
        text.push_back(cp >= 1 && cp <= 255 ? static_cast<char>(cp) : ' ');
    }
    // Callers read the buffer as a zero-terminated text.
    text.push_back('\0');
    text.pop_back();
    return text.size();
}

std::string util_Utf8ToLatin1(std::string_view utf8)
{
    std::vector<char> text;
    util_Utf8ToLatin1(utf8, text);
    return std::string(text.begin(), text.end());
}

std::string util_ListenerTrayTip(const std::string& title, const std::vector<std::pair<std::string, int>>& listeners)
{
    constexpr size_t kTipMax = 127;         // characters; the field holds 128 with the terminator
    constexpr size_t kTipListenerStop = 95; // from this length on, "more..." ends the list
    std::string tip;
    const auto appendWithin = [&tip](const std::string& text) {
        // Each piece is cut to the room left, so the tip never grows past 127 characters.
        if (tip.size() < kTipMax)
            tip.append(text, 0, kTipMax - tip.size());
    };
    appendWithin(title + "\n");
    if (listeners.empty()) {
        appendWithin("<< Not serving comm >>");
        return tip;
    }
    for (const auto& [ip, port] : listeners) {
        // Tested before each listener: at 94 characters one more line is still added, at 95 the
        // list ends.
        if (tip.size() >= kTipListenerStop) {
            appendWithin("more...");
            break;
        }
        appendWithin(ip + ":" + std::to_string(port) + "\n");
    }
    return tip;
}

// Walks the whole text by a plain decimal grammar and lets strtod convert only what passed, since
// strtod alone would also take leading blanks, hex, inf and nan. out is written only on success.
bool util_ReadPlainDecimal(const std::string& text, double& out)
{
    const auto digitsFrom = [&](size_t& i) {
        const size_t first = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - first;
    };
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = digitsFrom(i);
    if (i < text.size() && text[i] == '.')
        digits += digitsFrom(++i);
    // Digits on both sides of the point count together: "5." and ".5" pass, a lone "." does not.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digitsFrom(i) == 0)
            return false;
    }
    // Also refuses a zero byte inside the text, where strtod would stop and report the part before
    // it.
    if (i != text.size())
        return false;
    const double v = std::strtod(text.c_str(), nullptr);
    // 1e999 passes the grammar but converts to infinity, so it is refused here.
    if (!std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool util_FitsFloat(double v)
{
    // Only the magnitude is limited: 1e-300 fits although a float rounds it to zero.
    return std::isfinite(v) && std::fabs(v) <= std::numeric_limits<float>::max();
}

bool util_ReadShowDecimal(const std::string& text, double& out)
{
    double v = 0;
    if (!util_ReadPlainDecimal(text, v) || !util_FitsFloat(v))
        return false;
    out = v;
    return true;
}

// Reads the leading number and ignores what follows: "5x" gives 5. Text without a number and
// negative values give 0.
int util_WaitArgumentMs(const std::string& text)
{
    errno = 0;
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n <= 0)
        return 0;
    // Where long is wider than int the first test catches large values; where it is not, strtol
    // stops at its maximum and sets ERANGE.
    return n > INT_MAX || errno == ERANGE ? INT_MAX : static_cast<int>(n);
}
