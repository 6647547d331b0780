// Loaded modules (the program and its shared libraries) and dynamic loading.
//
// A module handle is the loader's handle of a loaded image; null stands
// for the main program wherever a module is asked for.
#pragma once
#include "plat/export.h"

#include <string>

namespace plat {

using Module = void*;

// The module that holds `address` (code or data), or null when none does.
PLAT_API Module moduleOf(const void* address);
// The main program's module.
PLAT_API Module mainModule();
// Loads a shared library by path or file name; null on failure, with the
// loader's error text in `error` when given.
PLAT_API Module loadModule(const std::string& path, std::string* error = nullptr);
PLAT_API void unloadModule(Module m);
// An exported symbol of a module (null module: the main program).
PLAT_API void* moduleSymbol(Module m, const char* name);

} // namespace plat
