// The module log holds lines back for a moment to write them in one go.
// When the program dies of a fault of its own (a bad access, an abort), the
// lines held back are written before it goes, so the file still ends with
// the last line logged.
#pragma once

namespace tb::log::detail {

// Installs, once, a handler of the fatal signals that calls `writeHeld`
// (async-signal-safe) and then lets the signal take the course it had.
void writeHeldLinesOnCrash(void (*writeHeld)());

} // namespace tb::log::detail
