#include "orx/utf8.h"

namespace orx {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The lead byte `b` of a multi-byte sequence: how many bytes follow it and
// the range of the first of them (the others lie in 0x80-0xBF). False for
// a byte that leads nothing well-formed.
bool leadOf(uint8_t b, uint8_t& following, uint8_t& low, uint8_t& high)
{
    low = 0x80;
    high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        following = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        following = 2;
        if (b == 0xE0)
            low = 0xA0; // below: an overlong form
        else if (b == 0xED)
            high = 0x9F; // above: a surrogate
    } else if (b >= 0xF0 && b <= 0xF4) {
        following = 3;
        if (b == 0xF0)
            low = 0x90; // below: an overlong form
        else if (b == 0xF4)
            high = 0x8F; // above: past U+10FFFF
    } else {
        return false;
    }
    return true;
}

} // namespace

bool Utf8Check::feed(uint8_t byte)
{
    if (failed_)
        return false;
    if (need_ == 0) {
        if (byte >= 0x80 && !leadOf(byte, need_, low_, high_))
            failed_ = true;
        return !failed_;
    }
    if (byte < low_ || byte > high_) {
        failed_ = true;
        return false;
    }
    --need_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
}

bool Utf8Check::feed(std::string_view bytes)
{
    for (const char c : bytes)
        if (!feed(static_cast<uint8_t>(c)))
            return false;
    return !failed_;
}

bool isValidUtf8(std::string_view text)
{
    Utf8Check check;
    check.feed(text);
    return check.complete();
}

std::string replaceInvalidUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        uint8_t following = 0, low = 0, high = 0;
        if (b < 0x80) {
            out += text[i++];
            continue;
        }
        if (!leadOf(b, following, low, high)) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t end = i + 1;
        for (; following > 0 && end < text.size(); --following, ++end, low = 0x80, high = 0xBF) {
            const auto next = static_cast<uint8_t>(text[end]);
            if (next < low || next > high)
                break;
        }
        // A broken-off sequence is one replacement; the byte that broke it
        // is read again as the start of what follows.
        if (following == 0)
            out.append(text.substr(i, end - i));
        else
            out += kReplacement;
        i = end;
    }
    return out;
}

size_t wholeCharacters(const char* text, size_t length)
{
    size_t start = length;
    size_t trailing = 0;
    while (start > 0 && trailing < 3 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
        --start;
        ++trailing;
    }
    if (start == 0)
        return length;
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    if (lead < 0xC0)
        return length;
    const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    return trailing + 1 < needed ? start - 1 : length;
}

} // namespace orx
