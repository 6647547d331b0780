#include "orx/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace orx {

namespace {

bool fail(std::string* error, std::string what)
{
    if (error)
        *error = std::move(what);
    return false;
}

std::filesystem::path tempPathFor(const std::filesystem::path& path)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    std::filesystem::path tmp = path;
    tmp += suffix;
    return tmp;
}

} // namespace

bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, std::string* error)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return fail(error, "is a folder: " + path.string());

    const std::filesystem::path tmp = tempPathFor(path);
    std::FILE* f = std::fopen(tmp.c_str(), "wbx");
    if (!f)
        return fail(error, "cannot create " + tmp.string() + ": " + std::strerror(errno));
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    int saved = errno;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        return fail(error, "cannot write " + tmp.string() + ": " + std::strerror(saved));
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return fail(error, "cannot replace " + path.string() + ": " + ec.message());
    }
    return true;
}

} // namespace orx
