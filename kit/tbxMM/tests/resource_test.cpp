/*
 * Looks up resource bytes by module, number and type name, in the test program and in a small
 * shared library linked to it. A null module stands for the program itself, and the library's
 * module is found from the address of a function inside it. Results are compared as pointers, so a
 * repeated lookup must return the same memory.
 */
#include "tbxMM/stmmGeneral.h"

#include "plat/module.h"

#include <gtest/gtest.h>

#include <string>

extern "C" int tbxmm_res_testlib_anchor();

namespace {

std::string text(const unsigned char* p, int n)
{
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

} // namespace

TEST(ResourceVector, ProgramResourcesThroughTheNullModule)
{
    int size = -1;
    const unsigned char* p = stmmGeneralGetResourceVector(nullptr, 101, "GLSL", &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text(p, size), "void main() {}\n");
    // Same bytes on every call, type without case, id by its low 16 bits.
    EXPECT_EQ(stmmGeneralGetResourceVector(nullptr, 101, "glsl", nullptr), p);
    // 0x70065 & 0xFFFF = 0x65 = 101; the upper half is dropped.
    EXPECT_EQ(stmmGeneralGetResourceVector(nullptr, 0x70065, "GLSL", nullptr), p);
    // The same number 101 exists under another type, so number and type together make the key.
    EXPECT_NE(stmmGeneralGetResourceVector(nullptr, 0x65, "png", nullptr), nullptr);
    EXPECT_EQ(stmmGeneralGetResourceVector(plat::mainModule(), 101, "GLSL", nullptr), p);
}

TEST(ResourceVector, LibraryResourcesThroughItsModule)
{
    ASSERT_EQ(tbxmm_res_testlib_anchor(), 7);
    plat::Module lib = plat::moduleOf(reinterpret_cast<const void*>(&tbxmm_res_testlib_anchor));
    ASSERT_NE(lib, nullptr);
    ASSERT_NE(lib, plat::mainModule());

    int size = 0;
    const unsigned char* p = stmmGeneralGetResourceVector(lib, 7, "BIN", &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text(p, size), "library bytes");

    // The loader's handle of the same library names the same module.
    plat::Module byName = plat::loadModule("libtbxmm_res_testlib.so");
    ASSERT_EQ(byName, lib);
    EXPECT_EQ(stmmGeneralGetResourceVector(byName, 7, "BIN", nullptr), p);
    // Gives back the handle taken by loadModule above.
    plat::unloadModule(byName);

    // Resources stay with their own module.
    EXPECT_EQ(stmmGeneralGetResourceVector(nullptr, 7, "BIN", nullptr), nullptr);
    EXPECT_EQ(stmmGeneralGetResourceVector(lib, 101, "GLSL", nullptr), nullptr);
}

TEST(ResourceVector, MissingResourceLeavesTheSizeAlone)
{
    int size = 1234;
    // On a miss the result is null and the size is not written, so callers must test the pointer,
    // not the size.
    EXPECT_EQ(stmmGeneralGetResourceVector(nullptr, 999, "GLSL", &size), nullptr);
    EXPECT_EQ(stmmGeneralGetResourceVector(nullptr, 102, "GLSL", &size), nullptr);
    EXPECT_EQ(stmmGeneralGetResourceVector(nullptr, 101, nullptr, &size), nullptr);
    EXPECT_EQ(size, 1234);
}
