// The library through its entry points, loaded as the player loads it: the
// names it exports, the channel list it hands out and takes back, the
// warper block and what DWB_Init accepts.
#include "DwbLibrary.h"
#include "orx/test/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using dwbtest::Library;

// Drives the exported functions directly, with no GL context. The tests look up exports, pass
// channel lists back and forth, and write the path and index into a warper's block as a caller
// does before init. Most calls are made to fail, and the exact result code is compared. Each list
// and warper the library hands out is also given back, so that a leak checker stays quiet.
const std::string kTwo = DWB_TEST_DATA "/two_channel.hzx";

// The handle is the address of the block itself, so the caller's fields lie at fixed byte offsets
// from it.
char* pathField(dwb::Handle w) { return static_cast<char*>(w) + dwb::kWarperPathOffset; }
int32_t& indexField(dwb::Handle w) { return *reinterpret_cast<int32_t*>(static_cast<char*>(w) + dwb::kWarperIndexOffset); }

TEST(DwbLibrary, ExportsTheEntryPointsAndTheIncompleteBuildLacksOne)
{
    Library full(DWB_LIBRARY);
    ASSERT_TRUE(full.module) << full.error;
    for (const char* name : dwb::kEntryPoints)
        EXPECT_NE(plat::moduleSymbol(full.module, name), nullptr) << name;

    Library incomplete(DWB_INCOMPLETE_LIBRARY);
    ASSERT_TRUE(incomplete.module) << incomplete.error;
    // Compares two truths: the symbol must be missing exactly when the name is DWB_getVersion, so
    // a second missing export fails too.
    for (const char* name : dwb::kEntryPoints)
        EXPECT_EQ(plat::moduleSymbol(incomplete.module, name) == nullptr, std::string(name) == "DWB_getVersion")
            << name;
}

TEST(DwbLibrary, EntryPointsItDoesNotOfferAnswerMinusOne)
{
    Library lib(DWB_LIBRARY);
    ASSERT_TRUE(lib.module) << lib.error;
    for (const char* name : {"DWB_CreateW", "DWB_InitExt", "DWB_getViewProj", "DWB_getScreenplane", "DWB_setViewProj",
                             "DWB_hzxInfoC", "DWB_getWarpBlend", "DWB_getWarpBlendC", "DWB_getShaderVPMatrix",
                             "DWB_getWarpBlendMesh", "DWB_getWarpBlendMeshC", "DWB_destroyWarpBlendMesh",
                             "DWB_destroyWarpBlendMeshC", "DWB__logString", "DWB_getVersion"}) {
        // These stubs take no arguments and return an int32_t, so one function type serves for the
        // whole list.
        auto fn = reinterpret_cast<dwb::UnusedFn>(plat::moduleSymbol(lib.module, name));
        ASSERT_NE(fn, nullptr) << name;
        // The literal pins the number callers see; comparing with the library's own constant would
        // let it change unnoticed.
        EXPECT_EQ(fn(), -1) << name;
    }
}

TEST(DwbLibrary, ChannelListIsFilledFromTheFileAndGivenBackToTheLibrary)
{
    Library lib(DWB_LIBRARY);
    ASSERT_TRUE(lib.module) << lib.error;
    dwb::ChannelList list{};
    ASSERT_EQ(lib.hzxInfo(kTwo.c_str(), &list), dwb::kOk);
    // Must stop the test on failure, because the second record is read next.
    ASSERT_EQ(list.end - list.begin, 2);
    EXPECT_GE(list.capacity, list.end);
    const dwb::ChannelRecord* right = list.begin[1];
    // Read at the offsets the player reads, not through the struct.
    const auto* bytes = reinterpret_cast<const char*>(right);
    int32_t width = 0;
    float x = 0;
    // Copying the bytes out needs no correctly typed or aligned pointer at these offsets.
    std::memcpy(&width, bytes + 20, 4);
    std::memcpy(&x, bytes + 88, 4);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(x, 640.0f);
    EXPECT_STREQ(bytes + 124, "right");

    // Filled again without being given back: the first list is the
    // library's to free (ASan sees a leak otherwise).
    ASSERT_EQ(lib.hzxInfo(kTwo.c_str(), &list), dwb::kOk);
    // A null path turns the call into a give-back: the records and their array are freed and the
    // list is reset to nulls.
    ASSERT_EQ(lib.hzxInfo(nullptr, &list), dwb::kOk);
    EXPECT_EQ(list.begin, nullptr);
    EXPECT_EQ(list.end, nullptr);
    EXPECT_EQ(lib.hzxInfo(nullptr, &list), dwb::kOk) << "an empty list gives back nothing";

    // A list the library did not make is refused, not freed.
    dwb::ChannelRecord* foreign[1] = {nullptr};
    // The array lives on the stack. Its address is not among the lists the library recorded, so it
    // is refused before any delete, which would be invalid here.
    dwb::ChannelList notOurs{foreign, foreign + 1, foreign + 1};
    EXPECT_EQ(lib.hzxInfo(nullptr, &notOurs), dwb::kBadArgument);
    EXPECT_EQ(lib.hzxInfo(nullptr, nullptr), dwb::kBadArgument);
}

TEST(DwbLibrary, UnreadableFilesLeaveTheListEmpty)
{
    Library lib(DWB_LIBRARY);
    ASSERT_TRUE(lib.module) << lib.error;
    orx::test::TempFolder folder("dwb");
    // The grid line announces 2 by 2 points, but only one follows and there is no end line.
    folder.write("corrupt.hzx", "hzx 1\nchannel a\nrect 0 0 64 32\ngrid 2 2\npoint 0 0\n");
    // One byte over the limit, the smallest size that must be refused.
    folder.write("large.hzx", std::string(dwb::kMaxFileSize + 1, '#'));
    const struct {
        std::string path;
        int32_t result;
    } cases[] = {
        {folder.str() + "/corrupt.hzx", dwb::kFormatError},
        {folder.str() + "/large.hzx", dwb::kTooLarge},
        {folder.str() + "/none.hzx", dwb::kCannotRead},
    };
    for (const auto& c : cases) {
        // A new list for each case. A failed read returns before the list is written, so `begin`
        // must still be null afterwards.
        dwb::ChannelList list{};
        EXPECT_EQ(lib.hzxInfo(c.path.c_str(), &list), c.result) << c.path;
        EXPECT_EQ(list.begin, nullptr) << c.path;
    }
}

TEST(DwbLibrary, InitChecksThePathAndChannelWrittenIntoTheWarper)
{
    Library lib(DWB_LIBRARY);
    ASSERT_TRUE(lib.module) << lib.error;
    // The library copies kKeySize bytes from here, so the array must have that full length.
    const uint8_t key[dwb::kKeySize] = {1, 2, 3};
    EXPECT_EQ(lib.setCryptoKey(key), dwb::kOk);

    // Which caller-written field a case spoils; None writes both properly.
    enum Damage { None, NoPath, Unterminated, NegativeIndex };
    const struct {
        const char* what;
        const char* name;
        int32_t index;
        Damage damage;
        int32_t result;
    } cases[] = {
        {"first channel", "left", 0, None, dwb::kOk},
        {"second channel", "right", 1, None, dwb::kOk},
        {"index past the channels", "right", 2, None, dwb::kNoSuchChannel},
        {"name of another channel", "left", 1, None, dwb::kNoSuchChannel},
        {"index never written", "left", 0, NegativeIndex, dwb::kBadArgument},
        {"no path", "left", 0, NoPath, dwb::kBadArgument},
        {"path filling the whole field", "left", 0, Unterminated, dwb::kBadArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dwb::Handle w = nullptr;
        ASSERT_EQ(lib.createA(nullptr, "DravikWarpBlendGL.ini", c.name, &w, 2, nullptr), dwb::kOk);
        ASSERT_NE(w, nullptr);
        // Create sets -1, and init refuses an index below zero. The NegativeIndex case therefore
        // only has to leave the field alone.
        EXPECT_EQ(indexField(w), -1);
        std::memset(pathField(w), 0, dwb::kWarperPathSize);
        // With no zero byte anywhere in the field, init refuses it before trying to open a file.
        if (c.damage == Unterminated)
            std::memset(pathField(w), 'a', dwb::kWarperPathSize);
        else if (c.damage != NoPath)
            kTwo.copy(pathField(w), dwb::kWarperPathSize - 1);
        if (c.damage != NegativeIndex)
            indexField(w) = c.index;
        // Init checks the fields first, then reads the file, then the index, then the name. Index
        // 2 fails against two channels; index 1 exists but is named "right", so "left" is refused.
        EXPECT_EQ(lib.init(w), c.result);
        // Rendering a channel that did not start draws nothing.
        if (c.result != dwb::kOk) {
            // No renderer was made, so the call returns before it reaches GL. Started channels are
            // not rendered here because the test has no context.
            EXPECT_NE(lib.render(w, dwb::kSourceBackBuffer, dwb::kRenderWarp | dwb::kRenderBlend), dwb::kOk);
        }
        float view[16], clip[6], pos[3], dir[3];
        const float zero[3] = {};
        // The view queries need only a live warper, so they succeed after a failed init as well.
        EXPECT_EQ(lib.getViewClip(w, zero, zero, view, clip), dwb::kOk);
        EXPECT_EQ(lib.getPosDirClip(w, zero, zero, pos, dir, clip, true, 0.0f), dwb::kOk);
        EXPECT_EQ(lib.destroy(w), dwb::kOk);
        // The library looks the pointer up in its set of live warpers before it reads the block,
        // so the freed memory is not touched.
        EXPECT_EQ(lib.destroy(w), dwb::kBadArgument) << "a destroyed warper is no longer known";
    }
}

TEST(DwbLibrary, CreateRefusesWhatItCannotHold)
{
    Library lib(DWB_LIBRARY);
    ASSERT_TRUE(lib.module) << lib.error;
    // Starts as a non-null value, so the null seen below proves that create cleared it before
    // refusing the name.
    dwb::Handle w = reinterpret_cast<dwb::Handle>(1);
    // The name field holds 132 bytes with its terminator, so 200 characters do not fit.
    EXPECT_EQ(lib.createA(nullptr, "x.ini", std::string(200, 'n').c_str(), &w, 2, nullptr), dwb::kBadArgument);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(lib.createA(nullptr, "x.ini", nullptr, &w, 2, nullptr), dwb::kBadArgument);
    EXPECT_EQ(lib.createA(nullptr, "x.ini", "a", nullptr, 2, nullptr), dwb::kBadArgument);
    // A valid address that create never returned: it is refused by lookup, without being read as a
    // warper.
    int notAWarper = 0;
    EXPECT_EQ(lib.init(&notAWarper), dwb::kBadArgument);
    EXPECT_EQ(lib.render(&notAWarper, -1, 384), dwb::kBadArgument);
}

} // namespace
