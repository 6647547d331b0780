#include "plat/module.h"

#include <dlfcn.h>
#include <link.h>

namespace plat {

Module moduleOf(const void* address)
{
    Dl_info info{};
    struct link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map)
        return nullptr;
    return map;
}

Module mainModule()
{
    // dlopen(nullptr) gives the main program's link map; it is the same
    // handle moduleOf() yields for an address inside the program.
    static Module main = dlopen(nullptr, RTLD_LAZY);
    return main;
}

Module loadModule(const std::string& path, std::string* error)
{
    Module m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m && error) {
        const char* e = dlerror();
        *error = e ? e : "unknown error";
    }
    return m;
}

void unloadModule(Module m)
{
    if (m && m != mainModule())
        dlclose(m);
}

void* moduleSymbol(Module m, const char* name)
{
    return dlsym(m ? m : mainModule(), name);
}

} // namespace plat
