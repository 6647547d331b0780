/*
 * Keeps one process-wide table from module, 16-bit id and type name to a resource; modules fill
 * and clear it, lookups copy an entry out. Registration and lookup build their keys alike, so a
 * null module means the main one and type names match in either ASCII case.
 */
#include "plat/resources.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace plat {

namespace {

// Null becomes the empty string. Only A to Z are folded, whatever the locale.
std::string lowered(const char* s)
{
    std::string out(s ? s : "");
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

using Key = std::tuple<Module, uint32_t, std::string>;

struct Registry {
    std::mutex mutex;   // guards entries
    std::map<Key, Resource> entries;
};

// Function-local, so that modules registering during their own static
// initialisation never find it unbuilt.
Registry& registry()
{
    static Registry* r = new Registry;  // never destroyed: modules may unload after exit starts
    return *r;
}

Module resolve(Module m)
{
    return m ? m : mainModule();
}

} // namespace

void registerResource(Module module, uint32_t id, const char* type, const unsigned char* data, size_t size)
{
    Registry& r = registry();
    std::lock_guard lk(r.mutex);
    // A second registration under the same key replaces the first. The mask drops high bits: id
    // 0x10005 is stored as 5.
    r.entries[Key{resolve(module), id & 0xFFFFu, lowered(type)}] = Resource{data, size};
}

void unregisterResources(Module module)
{
    Registry& r = registry();
    std::lock_guard lk(r.mutex);
    Module m = resolve(module);
    for (auto it = r.entries.begin(); it != r.entries.end();)
        it = std::get<0>(it->first) == m ? r.entries.erase(it) : std::next(it);
}

Resource findResource(Module module, uint32_t id, const char* type)
{
    Registry& r = registry();
    std::lock_guard lk(r.mutex);
    auto it = r.entries.find(Key{resolve(module), id & 0xFFFFu, lowered(type)});
    return it == r.entries.end() ? Resource{} : it->second;
}

} // namespace plat
