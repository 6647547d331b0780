// The embedded-resource registry: files compiled into a module as byte
// arrays (CMake function orx_embed_resources), found by module, numeric id
// and type name.
#pragma once
#include "plat/export.h"
#include "plat/module.h"

#include <cstddef>
#include <cstdint>

namespace plat {

struct Resource {
    const unsigned char* data = nullptr;
    size_t size = 0;
};

// Called by the generated registration code of each module at load time.
// Ids are kept by their low 16 bits, type names compared without case.
PLAT_API void registerResource(Module module, uint32_t id, const char* type,
                               const unsigned char* data, size_t size);
// Called when a module unloads, so that no entry outlives its bytes.
PLAT_API void unregisterResources(Module module);
// Null module: the main program. Returns {nullptr, 0} when not found.
PLAT_API Resource findResource(Module module, uint32_t id, const char* type);

} // namespace plat
