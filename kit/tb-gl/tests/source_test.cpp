// Shader sources, files and the parts of shaders and programs that need no
// GL context.
#include "AppmsgCapture.h"
#include "TempDir.h"
#include "ThroughTable.h"
#include "tb-gl/File.h"
#include "tb-gl/Lib.h"
#include "tb-gl/Program.h"
#include "tb-gl/Shader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tb::glsl::ShaderType;

TEST(ShaderTypes, FileNameSuffixesNameTheStage)
{
    // Matching ignores case. "my.water_fs.glsl" has a dot before the last one, so its suffix is
    // ".water_fs.glsl", which names no stage, and "_fs" is not tried. "vert" and ".vert" have no
    // name in front of a suffix and give None as well.
    const std::pair<const char*, ShaderType> cases[] = {
        {"a.VERT", ShaderType::Vertex},
        {"a.vert.glsl", ShaderType::Vertex},
        {"a_vert.glsl", ShaderType::Vertex},
        {"A_VERT.GLSL", ShaderType::Vertex},
        {"a.vs", ShaderType::Vertex},
        {"dir.frag/water.frag.glsl", ShaderType::Fragment},
        {"water_fs.glsl", ShaderType::Fragment},
        {"b.geom", ShaderType::Geometry},
        {"b_gs.glsl", ShaderType::Geometry},
        {"c.tcs.glsl", ShaderType::TessControl},
        {"c.tes", ShaderType::TessEvaluation},
        {"d.cs", ShaderType::Compute},
        // A "." before the last one wins over "_".
        {"my_water.frag.glsl", ShaderType::Fragment},
        {"my.water_fs.glsl", ShaderType::None},
        {"a.glsl", ShaderType::None},
        {"a.txt", ShaderType::None},
        {"vert", ShaderType::None},
        {".vert", ShaderType::None},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(tb::glsl::ShaderFile::GetTypeByFilePath(name), type) << name;

    EXPECT_EQ(tb::glsl::ShaderFile::GetExtension("Water.Frag.GLSL"), ".frag.glsl");
    EXPECT_EQ(tb::glsl::ShaderFile::GetExtension("water_FS.glsl"), "_fs.glsl");
    EXPECT_EQ(tb::glsl::ShaderFile::GetExtension("water.glsl"), ".glsl");
    EXPECT_EQ(tb::glsl::ShaderFile::GetExtension("water"), "");

    // A number cast to the enum is looked up by value, and one that is no stage gives "None"
    // rather than an error.
    EXPECT_EQ(tb::glsl::GetShaderTypeStringName(static_cast<ShaderType>(0x8B31)), "Vertex");
    EXPECT_EQ(tb::glsl::GetShaderTypeStringName(ShaderType::TessEvaluation), "Tessellation Evaluation");
    EXPECT_EQ(tb::glsl::GetShaderTypeStringName(static_cast<ShaderType>(1234)), "None");
}

TEST(FileReaders, ReadWholeFilesAndRefuseWhatIsNone)
{
    TempDir dir("readers");
    // The length is passed because the text holds a nul: 8 bytes for the first line, 9 for the
    // second and 10 for the last, 27 in all. Without it the string would end after 12 bytes.
    const std::string content("line 1\r\nwith\0nul\nand no end", 27);
    writeAged(dir / "a.txt", content, 0s);
    writeAged(dir / "empty.txt", "", 0s);

    EXPECT_EQ(tb::win::readTextFile(dir / "a.txt"), content);
    EXPECT_EQ(tb::win::readTextFile(dir / "empty.txt"), "");
    // The text reader returns the empty string for an empty file, a missing one and a directory
    // alike, so a caller cannot tell them apart by the result.
    EXPECT_EQ(tb::win::readTextFile(dir / "missing.txt"), "");
    EXPECT_EQ(tb::win::readTextFile(dir.path()), "");

    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(tb::gl::readFileBytes(bytes, dir / "a.txt"), content.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    for (const fs::path& refused : {dir / "missing.txt", dir / "empty.txt", dir.path(), fs::path("/dev/null")}) {
        // Refilled for each path, so an empty vector afterwards shows that the refusal cleared it.
        bytes.assign(3, 7);
        EXPECT_EQ(tb::gl::readFileBytes(bytes, refused), 0u) << refused;
        EXPECT_TRUE(bytes.empty()) << refused;
    }
    // A query that fails other than by "not found" is the caller's to handle.
    makeLoop(dir / "loop");
    EXPECT_THROW(tb::gl::readFileBytes(bytes, dir / "loop"), fs::filesystem_error);
}

TEST(FileReaders, KeepOnlyTheBytesTheFileGives)
{
    // Kernel attribute files report a page as their size and give far less.
    const fs::path file = "/sys/devices/system/cpu/online";
    std::error_code ec;
    // With an error code the query does not throw. A failure returns the largest value of the
    // type, which is not 4096 either, so the test is skipped where the file does not exist.
    if (fs::file_size(file, ec) != 4096)
        GTEST_SKIP() << "no kernel attribute file to read";
    std::ifstream in(file, std::ios::binary);
    const std::string given{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // If the file filled its reported size, the test would prove nothing.
    ASSERT_LT(given.size(), 4096u);

    // A reader that trusted the size would return 4096 bytes, with a tail that is not in the file.
    EXPECT_EQ(tb::win::readTextFile(file), given);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(tb::gl::readFileBytes(bytes, file), given.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), given);
}

TEST(FileReaders, FileReadsInPlaceAndClosesOnReopen)
{
    TempDir dir("file");
    writeAged(dir / "a.bin", "0123456789", 0s);

    tb::win::File f;
    EXPECT_EQ(f.GetSize(), 0u);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    ASSERT_TRUE(f.Open(dir / "a.bin"));
    EXPECT_EQ(f.path, dir / "a.bin");
    // Neither a zero count nor a null buffer moves the position: the next read still starts at
    // "0".
    EXPECT_EQ(f.Read(buf, 0), 0u);
    EXPECT_EQ(f.Read(nullptr, 4), 0u);
    EXPECT_EQ(f.Read(buf, 3), 3u);
    EXPECT_EQ(f.GetSize(), 10u);
    // The size query left the position after "012".
    EXPECT_EQ(f.Read(buf, sizeof buf), 7u);
    // Three of the ten bytes were read before, so the request for 16 gave the remaining 7, written
    // at the start of buf.
    EXPECT_EQ(std::string(buf, 7), "3456789");

    // A failed Open() does not fall back to a.bin: the earlier file is closed and its path
    // cleared.
    EXPECT_FALSE(f.Open(dir.path()));
    EXPECT_EQ(f.handle, nullptr);
    EXPECT_TRUE(f.path.empty());
    EXPECT_FALSE(f.Open(dir / "missing"));
    EXPECT_FALSE(f.Open(""));
}

TEST(ShaderFileSource, ReportsRewritesUntilReadAgain)
{
    TempDir dir("change");
    const fs::path file = dir / "a.frag";
    writeAged(file, "one", 30s);

    tb::glsl::ShaderFile src(file);
    EXPECT_EQ(src.getSrcCode(), "one");
    EXPECT_EQ(src.getSrcPath(), file.string());
    EXPECT_FALSE(src.HasChanged());

    writeAged(file, "two", 20s);
    EXPECT_TRUE(src.HasChanged());
    // Asking does not use the change up; it stays reported until GetContent() reads the file
    // again.
    EXPECT_TRUE(src.HasChanged());
    int length = -1;
    EXPECT_EQ(std::string(src.GetContent(&length)), "two");
    EXPECT_EQ(length, 3);
    EXPECT_FALSE(src.HasChanged());

    // A deleted file reports one change, reads empty, then keeps quiet
    // until it exists again.
    fs::remove(file);
    EXPECT_TRUE(src.HasChanged());
    EXPECT_EQ(std::string(src.GetContent(&length)), "");
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(src.HasChanged());
    writeAged(file, "three", 10s);
    EXPECT_TRUE(src.HasChanged());
    EXPECT_EQ(std::string(src.GetContent(nullptr)), "three");
}

TEST(ShaderFileSource, FileSystemErrorsCountAsUnchanged)
{
    TempDir dir("fserror");
    const fs::path file = dir / "a.vert";
    writeAged(file, "one", 30s);
    tb::glsl::ShaderFile src(file);

    makeLoop(file);
    // Starts true, so the false below can only come from the call.
    bool changed = true;
    ASSERT_NO_THROW(changed = src.HasChanged());
    EXPECT_FALSE(changed);
    const char* text = nullptr;
    ASSERT_NO_THROW(text = src.GetContent(nullptr));
    EXPECT_STREQ(text, "");

    // Once the file can be read again it reloads, whatever its time.
    fs::remove(file);
    // The age is the same as the first version's, so a comparison of times alone could miss this
    // rewrite.
    writeAged(file, "two", 30s);
    EXPECT_TRUE(src.HasChanged());
    EXPECT_STREQ(src.GetContent(nullptr), "two");
}

TEST(ShaderFileSource, MissingOrEmptyPathIsLoggedAndNeverChanges)
{
    TempDir dir("missing");
    const fs::path file = dir / "late.frag";
    AppmsgCapture cap;
    tb::glsl::ShaderFile missing(file);
    tb::glsl::ShaderFile empty("");
    ASSERT_EQ(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[0], "[ERROR] ShaderFile::Open() / File not found (" + file.string() + ")");
    EXPECT_EQ(cap.lines[1], "[ERROR] ShaderFile::Open() / File empty");
    // The path was not kept when opening failed, as the empty getSrcPath() shows, so a file that
    // turns up later goes unnoticed by this object.
    writeAged(file, "late", 0s);
    EXPECT_FALSE(missing.HasChanged());
    EXPECT_EQ(missing.getSrcPath(), "");
}

TEST(Shader, SourcesWithoutGL)
{
    tb::glsl::Shader s;
    // The name is set even though the source is refused, and for text it is the text itself.
    EXPECT_FALSE(s.Text("void main() {}", ShaderType::None));
    EXPECT_EQ(s.storage, nullptr);
    EXPECT_EQ(s.name, "void main() {}");
    // No source: refused before any GL call (none could be made here).
    EXPECT_FALSE(s.Compile(true));
    EXPECT_FALSE(s.Resource(1, ShaderType::None, "", nullptr));
    EXPECT_EQ(s.storage, nullptr);
    EXPECT_EQ(s.name, "resource:");

    ASSERT_TRUE(s.Text("text", ShaderType::Vertex));
    EXPECT_STREQ(s.storage->logObjName(), "tb::glsl::Text");
    EXPECT_EQ(s.storage->getSrcCode(), "text");
    EXPECT_FALSE(s.HasChanged());
    // A resource id that finds nothing is accepted here and shows up later as empty source.
    ASSERT_TRUE(s.Resource(0xFFFF, ShaderType::Vertex, "", nullptr));
    EXPECT_STREQ(s.storage->logObjName(), "tb::glsl::Resource");
    EXPECT_EQ(s.storage->getSrcCode(), "");

    TempDir dir("shader");
    writeAged(dir / "x_frag.glsl", "f", 0s);
    writeAged(dir / "x.txt", "t", 0s);
    // A refused source also drops the one held before.
    EXPECT_FALSE(s.File("", ShaderType::Vertex));
    EXPECT_EQ(s.storage, nullptr);
    // None asks for the stage to be read from the file name. If the name tells nothing, as with
    // x.txt, File() still succeeds and the type stays None; an explicit type is taken as given.
    ASSERT_TRUE(s.File(dir / "x_frag.glsl", ShaderType::None));
    EXPECT_EQ(s.type, ShaderType::Fragment);
    EXPECT_EQ(s.name, (dir / "x_frag.glsl").string());
    ASSERT_TRUE(s.File(dir / "x.txt", ShaderType::None));
    EXPECT_EQ(s.type, ShaderType::None);
    ASSERT_TRUE(s.File(dir / "x.txt", ShaderType::Compute));
    EXPECT_EQ(s.type, ShaderType::Compute);
}

TEST(ShaderList, RefusesNullAndCountsChanges)
{
    TempDir dir("list");
    writeAged(dir / "a.vert", "a", 30s);
    tb::glsl::ShaderList list;
    EXPECT_FALSE(list.Add(nullptr));
    // The list takes ownership of what Add() accepts: nothing here deletes the two shaders, and
    // Destroy() empties the list.
    auto* file = new tb::glsl::Shader;
    file->File(dir / "a.vert", ShaderType::None);
    auto* bare = new tb::glsl::Shader;
    ASSERT_TRUE(list.Add(file));
    ASSERT_TRUE(list.Add(bare));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.Get(1), bare);
    EXPECT_EQ(list(0), file);
    // Indexes outside the list give null on both sides, here 2 and -1 with two entries.
    EXPECT_EQ(list(2), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_EQ(list.CheckForChanges(), 0);
    writeAged(dir / "a.vert", "b", 10s);
    EXPECT_EQ(list.CheckForChanges(), 1);
    list.Destroy();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(ProgramWithoutGL, UnlinkedProgramDoesNothing)
{
    AppmsgCapture cap;
    tb::glsl::Program p;
    // With no shaders Link() fails without a log line, unlike a link refused after a failed
    // compile.
    EXPECT_FALSE(p.Link(true));
    EXPECT_TRUE(cap.lines.empty());
    EXPECT_FALSE(p.isLinked());
    EXPECT_FALSE(p.Use(false));
    EXPECT_FALSE(p.Use(true));
    EXPECT_FALSE(p.validate());
    EXPECT_FALSE(p.AttachShader(nullptr));
    // -1 is ignored by GL, so setters of a program that failed to link
    // cannot write into another program.
    EXPECT_EQ(p.getUniformLocation("colour"), -1);
    // The -1 of an unlinked program is not kept, unlike that of an unknown name in a linked one.
    EXPECT_TRUE(p.uniforms.empty());
    // AddText() returns true although Shader::Text() refuses the type None: the shader joins the
    // list all the same, so the result does not tell whether it can compile.
    EXPECT_TRUE(p.AddText("", ShaderType::None));
    EXPECT_EQ(p.shaders.GetCount(), 1);
    p.Destroy();
    EXPECT_EQ(p.shaders.GetCount(), 0);
}

TEST(Lib, StartFailsWithoutACurrentContext)
{
    EXPECT_FALSE(tb::glsl::initLib());
}

// The library's objects write where its other lines go: a log of the
// library's own would never be opened, and their lines would be lost.
TEST(LibraryLog, ObjectLinesReachTheApplicationLog)
{
    AppmsgCapture log;
    tb::glsl::ShaderText source("void main() {}");
    // error() gives false, so a caller can log and fail in one statement. Both calls put the
    // object's name in front of the line, and error() adds the [ERROR] tag.
    EXPECT_FALSE(throughTable(source, &tb::log::Obj::error, "cannot read %s", "a.frag"));
    throughTable(source, &tb::log::Obj::log, "read %d bytes", 14);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"[ERROR] tb::glsl::Text : cannot read a.frag",
                                                   "tb::glsl::Text : read 14 bytes"}));
}
