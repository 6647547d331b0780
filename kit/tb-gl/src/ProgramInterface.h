// The program-interface queries that list a linked program's uniforms,
// shared by the location cache and the introspection printers.
#pragma once
#include <functional>
#include <string>

namespace tb::glsl {

// The queries exist from GL 4.3 on, or with their extension; a context
// without them keeps an empty cache and asks GL name by name.
bool hasProgramInterfaceQuery();

struct UniformInfo {
    std::string name;
    unsigned type = 0;
    int location = -1;
    int blockIndex = -1;
};

// Every active uniform of `program`, block members included.
void forEachUniform(unsigned program, const std::function<void(const UniformInfo&)>& fn);

} // namespace tb::glsl
