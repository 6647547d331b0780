// A fresh folder under the system's temporary folder, removed with
// everything in it at the end of the scope. It needs nothing but the
// standard library, so every test and benchmark can have one.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace orx::test {

class TempFolder {
public:
    // `tag` goes into the folder's name, to tell whose a left-over folder is.
    explicit TempFolder(const std::string& tag = "test") : path_(makeFresh(tag)) {}
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Canonical: a child process started in the folder sees the same text.
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `bytes` to `relative`, making the folders on the way.
    void write(const std::string& relative, const std::string& bytes) const
    {
        const std::filesystem::path file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    static std::filesystem::path makeFresh(const std::string& tag)
    {
        // The random part tells processes apart (tests run side by side),
        // the serial the folders of one process; a name that is taken
        // already, say by a folder a crashed run left, is skipped.
        static const std::string process = std::to_string(std::random_device{}());
        static std::atomic<unsigned> serial{0};
        for (;;) {
            const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                               ("orx_" + tag + "_" + process + "_" + std::to_string(serial++));
            if (std::filesystem::create_directories(path))
                return std::filesystem::canonical(path);
        }
    }

    std::filesystem::path path_;
};

} // namespace orx::test
