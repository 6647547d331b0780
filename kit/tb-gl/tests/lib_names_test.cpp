// The library's entry point as other modules find it: by its exported
// names, looked up in the loaded library rather than linked.
#include "plat/module.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TbGlLibrary, ExportsTheEntryPointUnderBothNamesAsOneFunction)
{
    std::string error;
    plat::Module lib = plat::loadModule(TBGL_LIBRARY_FILE, &error);
    ASSERT_NE(lib, nullptr) << error;
    // tb::gl::initLib() and tb::glsl::initLib(), as the compiler names them.
    void* glName = plat::moduleSymbol(lib, "_ZN2tb2gl7initLibEv");
    void* glslName = plat::moduleSymbol(lib, "_ZN2tb4glsl7initLibEv");
    EXPECT_NE(glName, nullptr);
    EXPECT_NE(glslName, nullptr);
    EXPECT_EQ(glName, glslName);
    plat::unloadModule(lib);
}

} // namespace
