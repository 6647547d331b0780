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

namespace {

// The earlier build keeps its start-up under tb::gl only, and its module
// log (the older logging base) to itself.
TEST(TbGlLibrary, TheEarlierBuildExportsItsOwnNamesOnly)
{
    std::string error;
    plat::Module lib = plat::loadModule(TBGL_EARLIER_LIBRARY_FILE, &error);
    ASSERT_NE(lib, nullptr) << error;
    EXPECT_NE(plat::moduleSymbol(lib, "_ZN2tb2gl7initLibEv"), nullptr);
    EXPECT_EQ(plat::moduleSymbol(lib, "_ZN2tb4glsl7initLibEv"), nullptr);
    EXPECT_EQ(plat::moduleSymbol(lib, "_Z9log_WritePKc"), nullptr);
    // tb::glsl::ShaderFile::GetExtension(std::string const&), its earlier form.
    const char* const getExtension =
        "_ZN2tb4glsl10ShaderFile12GetExtensionERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
    EXPECT_NE(plat::moduleSymbol(lib, getExtension), nullptr);
    plat::unloadModule(lib);
}

} // namespace
