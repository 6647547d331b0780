// The player finds the SDK library beside itself and makes its objects.
#include "media/sdk/SdkLibrary.h"

#include <gtest/gtest.h>

namespace {

using namespace mfx;

// Loading is static state of the process, so this must run ahead of the test below, which loads
// the library.
TEST(SdkLibrary, NothingIsMadeBeforeTheLoad)
{
    // Starts non-null, so the null check below proves that a refused create clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(mh::SdkLibrary::create(kCLSID_Reader, kIID_IReader, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
}

TEST(SdkLibrary, LoadsAndMakesTheSdkObjects)
{
    std::string error;
    ASSERT_TRUE(mh::SdkLibrary::load(&error)) << error;
    // Loading again succeeds, and the error string may be left out.
    EXPECT_TRUE(mh::SdkLibrary::load());
    IReader* reader = nullptr;
    ASSERT_EQ(mh::SdkLibrary::create(kCLSID_Reader, kIID_IReader, reinterpret_cast<void**>(&reader)), S_OK);
    AVProps props{};
    EXPECT_EQ(reader->AVPropsGet(&props), MFX_E_NOT_OPEN);
    reader->Release();
    IPreview* preview = nullptr;
    ASSERT_EQ(mh::SdkLibrary::create(kCLSID_Preview, kIID_IPreview, reinterpret_cast<void**>(&preview)), S_OK);
    preview->Release();
    void* none = nullptr;
    // An interface's id passed as the class is refused even once the library is loaded.
    EXPECT_EQ(mh::SdkLibrary::create(kIID_IFrame, kIID_IUnknown, &none), CLASS_E_CLASSNOTAVAILABLE);
}

} // namespace
