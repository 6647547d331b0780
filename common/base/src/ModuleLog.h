// Shared between the module log and the logging base inside this library.
#pragma once

namespace tb::log::detail {

// Whether log_Open has run in this module; lets writers skip formatting a
// line nobody will see.
bool moduleLogOpen();

} // namespace tb::log::detail
