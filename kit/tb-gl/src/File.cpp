#include "tb-gl/File.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>

namespace tb::win {

File::File() = default;

File::~File()
{
    close();
}

void File::close()
{
    if (handle)
        std::fclose(handle);
    handle = nullptr;
    path.clear();
}

bool File::Open(const std::filesystem::path& p)
{
    close();
    // A folder opens for reading here, unlike where the format was born, and
    // then reports a size that is no size at all.
    std::error_code ec;
    if (p.empty() || std::filesystem::is_directory(p, ec))
        return false;
    // "e": the descriptor must not leak into the processes the player starts.
    handle = std::fopen(p.c_str(), "rbe");
    if (!handle)
        return false;
    path = p;
    return true;
}

uint64_t File::GetSize()
{
    if (!handle)
        return 0;
    long here = std::ftell(handle);
    if (here < 0)
        here = 0;
    uint64_t size = 0;
    if (std::fseek(handle, 0, SEEK_END) == 0) {
        const long end = std::ftell(handle);
        if (end > 0)
            size = static_cast<uint64_t>(end);
    }
    std::fseek(handle, here, SEEK_SET);
    return size;
}

uint64_t File::Read(void* buffer, uint64_t length)
{
    if (!handle || !buffer || length == 0)
        return 0;
    // Pieces keep each call within what one system read delivers.
    constexpr uint64_t kPiece = 0xFFFFFFFFu;
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t total = 0;
    while (total < length) {
        const uint64_t want = std::min(length - total, kPiece);
        const size_t got = std::fread(out + total, 1, static_cast<size_t>(want), handle);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

std::string readTextFile(const std::filesystem::path& path)
{
    std::string text;
    File file;
    if (!file.Open(path))
        return text;
    const uint64_t size = file.GetSize();
    if (size == 0)
        return text;
    // Failure is reported only as an empty text, also for a file too large
    // to hold.
    try {
        text.resize(size);
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
    text.resize(file.Read(text.data(), size));
    return text;
}

} // namespace tb::win
