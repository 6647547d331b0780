// Splitting a Windows-style command line into an argument vector.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orx {

// The rules of the Windows shell's command-line splitter, so that command
// texts written for the Windows build give the same arguments:
// - leading blanks are skipped; the program name (first word) ends at the
//   next blank or tab or, when it starts with a double quote, at the next
//   double quote; backslashes in it are plain characters;
// - other words end at a blank or tab outside quotes; a double quote
//   toggles quoting and is dropped;
// - 2n backslashes before a double quote give n backslashes and the quote
//   toggles; 2n+1 give n backslashes and a literal quote; backslashes
//   before anything else are plain;
// - inside quotes, each further run of three double quotes gives one
//   literal quote.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

} // namespace orx
