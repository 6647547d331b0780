/*
 * Loads checked-in fixtures and decodes encoded bytes through ImageMagick's mogrify, run as a
 * separate process on a temporary directory. A missing fixture or tool throws, while a file that
 * mogrify rejects comes back as an empty result for the caller to check.
 */
#include "codec_fixtures.h"

#include "plat/process.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace codectest {

namespace {

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

Bytes fixture(const std::string& name)
{
    Bytes b = readFile(std::filesystem::path(CODEC_FIXTURES) / name);
    // An unreadable file also reads as empty, so both cases end here.
    if (b.empty())
        throw std::runtime_error("missing codec fixture " + name);
    return b;
}

Bytes readWithImageMagick(const Bytes& encoded, const std::string& extension)
{
    // mogrify writes the bare pixels, with no header to parse, beside the input.
    const std::string tool = plat::searchPath("mogrify");
    if (tool.empty())
        throw std::runtime_error("ImageMagick's mogrify is needed to check encoded files");
    // The process id keeps test programs running side by side out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("codec_test_" + std::to_string(plat::ownPid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / ("image." + extension);
    const auto out = dir / "image.rgb";
    {
        // The inner scope closes the file, so its bytes are on disk before mogrify starts.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(encoded.data()), std::streamsize(encoded.size()));
    }
    int status = -1;
    plat::SpawnOptions options;
    options.wait = true;
    options.exitCode = &status;
    plat::spawn({tool, "-quiet", "-path", dir.string(), "-format", "rgb", "-depth", "8", in.string()}, options);
    Bytes rgb = status == 0 ? readFile(out) : Bytes();
    std::filesystem::remove_all(dir);
    return rgb;
}

} // namespace codectest
