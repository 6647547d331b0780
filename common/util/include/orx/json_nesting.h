// How deep a JSON text from outside may nest. The JSON library copies,
// compares and writes values by recursion, so a value nested deep enough
// (a few hundred kilobytes of brackets) takes a thread's stack with it:
// every JSON input of both programs is refused beyond this depth before
// anything holds it as a value. No body, form part, project or message
// the programs write comes near it.
#pragma once

#include <cstddef>
#include <string_view>

namespace orx {

constexpr size_t kMaxJsonNesting = 256;

// False when the objects and lists of `text` nest deeper than `maxDepth`;
// brackets inside strings do not count. Read in one pass without
// recursion, whatever the text holds: a text that is no JSON passes
// unless its brackets alone nest too deep.
bool jsonNestingFits(std::string_view text, size_t maxDepth = kMaxJsonNesting);

} // namespace orx
