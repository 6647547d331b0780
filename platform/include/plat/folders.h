// The folders the programs live in and keep their data in.
#pragma once
#include "plat/export.h"

#include <string>

namespace plat {

// The user's documents folder: the XDG user-dirs setting for documents,
// else $HOME/Documents; empty when HOME is not set.
PLAT_API std::string documentsFolder();
// The running program's own file, and the folder that holds it.
PLAT_API std::string programPath();
PLAT_API std::string programFolder();

} // namespace plat
