// The preview's faces, volume scale and properties.
#include "Clips.h"
#include "mfx/mfx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using namespace mfx;

// Going from one interface to another and back must give the same pointer; each successful query
// adds a reference that its Ref releases.
TEST(Preview, FacesShareOneObject)
{
    Ref<IPreview> preview;
    ASSERT_EQ(mfxCreateInstance(&kCLSID_Preview, &kIID_IPreview, reinterpret_cast<void**>(preview.put())), S_OK);
    Ref<IProperties> props;
    Ref<IFrameReceiver> receiver;
    ASSERT_EQ(preview->QueryInterface(kIID_IProperties, reinterpret_cast<void**>(props.put())), S_OK);
    ASSERT_EQ(preview->QueryInterface(kIID_IFrameReceiver, reinterpret_cast<void**>(receiver.put())), S_OK);
    Ref<IPreview> back;
    ASSERT_EQ(receiver->QueryInterface(kIID_IPreview, reinterpret_cast<void**>(back.put())), S_OK);
    EXPECT_EQ(back.get(), preview.get());
    // Starts non-null, so the null check below shows that a refused query clears it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(preview->QueryInterface(kIID_IReader, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(preview->PreviewEnable("", 1, 0), S_OK);
    // A null frame goes with a hint such as "hold=true"; with no hints it is an error.
    EXPECT_EQ(receiver->ReceiverFramePut(nullptr, -1, ""), E_POINTER);
}

TEST(Preview, AudioBufferProperty)
{
    Ref<IPreview> preview;
    ASSERT_EQ(mfxCreateInstance(&kCLSID_Preview, &kIID_IPreview, reinterpret_cast<void**>(preview.put())), S_OK);
    Ref<IProperties> props;
    ASSERT_EQ(preview->QueryInterface(kIID_IProperties, reinterpret_cast<void**>(props.put())), S_OK);
    char text[16];
    // The default has to be readable, but its value is not pinned.
    ASSERT_EQ(props->PropsGet("audio.buffer_size_msec", text, sizeof text), S_OK);
    EXPECT_EQ(props->PropsSet("audio.buffer_size_msec", "250"), S_OK);
    ASSERT_EQ(props->PropsGet("audio.buffer_size_msec", text, sizeof text), S_OK);
    EXPECT_STREQ(text, "250");
    // The whole text must be a number in range: "12x" is refused, not read as 12.
    for (const char* bad : {"", "abc", "-5", "99999999", "12x"})
        EXPECT_EQ(props->PropsSet("audio.buffer_size_msec", bad), E_INVALIDARG) << bad;
    // "250" takes four bytes with its terminator, so two cannot hold it.
    char tiny[2];
    EXPECT_EQ(props->PropsGet("audio.buffer_size_msec", tiny, sizeof tiny), MFX_E_BUFFER);
    EXPECT_EQ(props->PropsGet("no.such", text, sizeof text), E_INVALIDARG);
}

TEST(Preview, CreateRefusesUnknownClasses)
{
    void* out = nullptr;
    // An interface id in the class id's place matches no class, so nothing is made.
    EXPECT_EQ(mfxCreateInstance(&kIID_IFrame, &kIID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // Here the class is known and a reader is made, but it has no preview interface: the query's
    // error comes back and out stays null.
    EXPECT_EQ(mfxCreateInstance(&kCLSID_Reader, &kIID_IPreview, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

} // namespace
