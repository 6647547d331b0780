/*
 * Looks up embedded resources by module, id and type, and checks the misses as well as the hits. A
 * null module means the program itself, while a loaded library is searched apart from it, so one
 * id and type can give a different text in each. A missing resource is a null data pointer with
 * size 0, which the text helper turns into a readable marker for comparisons.
 */
#include "plat/folders.h"
#include "plat/module.h"
#include "plat/resources.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(plat::Resource r)
{
    return r.data ? std::string(reinterpret_cast<const char*>(r.data), r.size) : std::string("<none>");
}

void localFunction() {}

} // namespace

TEST(Resources, ProgramResourcesAreFoundThroughNullOrExplicitModule)
{
    const plat::Module self = plat::moduleOf(reinterpret_cast<const void*>(&localFunction));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, plat::mainModule());
    EXPECT_EQ(text(plat::findResource(nullptr, 1, "TEXT")), "program\n");
    EXPECT_EQ(text(plat::findResource(self, 1, "TEXT")), "program\n");
    // Type names compare without case, ids by their low 16 bits.
    EXPECT_EQ(text(plat::findResource(nullptr, 1, "text")), "program\n");
    // The text spells 65538, which is 0x10002; its low 16 bits are 2, the id asked for here.
    EXPECT_EQ(text(plat::findResource(nullptr, 2, "Data")), "sixty-five thousand five hundred and thirty-eight");
    EXPECT_EQ(text(plat::findResource(nullptr, 0x30002, "DATA")), text(plat::findResource(nullptr, 2, "Data")));
    // The registry keeps a zero after each resource so texts read in place.
    plat::Resource r = plat::findResource(nullptr, 1, "TEXT");
    EXPECT_EQ(r.data[r.size], 0);

    plat::Resource missing = plat::findResource(nullptr, 3, "TEXT");
    EXPECT_EQ(missing.data, nullptr);
    EXPECT_EQ(missing.size, 0u);
    EXPECT_EQ(plat::findResource(nullptr, 1, "DATA").data, nullptr);
}

TEST(Resources, LibraryResourcesBelongToTheLibraryAndLeaveWithIt)
{
    std::string error;
    plat::Module lib = plat::loadModule(plat::programFolder() + "/../lib/libplat_test_resources.so", &error);
    ASSERT_NE(lib, nullptr) << error;
    EXPECT_EQ(text(plat::findResource(lib, 1, "TEXT")), "library\n");
    EXPECT_EQ(text(plat::findResource(nullptr, 1, "TEXT")), "program\n");
    EXPECT_EQ(plat::findResource(lib, 2, "DATA").data, nullptr);

    plat::unloadModule(lib);
    // The old handle must find nothing after the unload, while the program's own resource under
    // the same id and type stays.
    EXPECT_EQ(plat::findResource(lib, 1, "TEXT").data, nullptr);
    EXPECT_EQ(text(plat::findResource(nullptr, 1, "TEXT")), "program\n");
}
