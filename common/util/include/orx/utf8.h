// Well-formed UTF-8 as every input of the remote control takes it and every
// JSON writer gives it: no overlong forms, no surrogates (U+D800-U+DFFF),
// nothing above U+10FFFF and no sequence cut short. Text that is not is
// refused where it comes in, and replaced where the show's text is written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orx {

// Checks text that arrives a byte or a piece at a time.
class Utf8Check {
public:
    // False once the bytes so far cannot start well-formed UTF-8; it stays
    // false until reset.
    bool feed(uint8_t byte);
    bool feed(std::string_view bytes);
    // True when every byte so far was well-formed and no sequence is open.
    bool complete() const { return !failed_ && need_ == 0; }
    bool failed() const { return failed_; }
    void reset() { *this = Utf8Check(); }

private:
    uint8_t need_ = 0;   // continuation bytes still to come
    uint8_t low_ = 0x80; // the range the next continuation byte must lie in
    uint8_t high_ = 0xBF;
    bool failed_ = false;
};

bool isValidUtf8(std::string_view text);

// `text` with every maximal ill-formed subsequence (a byte that leads
// nothing, or a sequence broken off) turned into U+FFFD, as the JSON
// writer's replacing mode writes it; well-formed text comes back unchanged.
std::string replaceInvalidUtf8(std::string_view text);

// How much of the first `length` bytes of `text` to keep when it is cut
// there: `length`, less a multi-byte character the cut splits.
size_t wholeCharacters(const char* text, size_t length);

} // namespace orx
