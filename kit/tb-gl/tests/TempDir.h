// A fresh folder for one test's files, removed with everything in it.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir {
public:
    explicit TempDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("tbgl_" + name + "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
    {
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `text` and gives the file a last-write time `age` in the past,
    // so that each rewrite shows whatever the file system's time resolution.
    static void write(const std::filesystem::path& file, const std::string& text, std::chrono::seconds age)
    {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << text;
        }
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
    }

    // Replaces `file` by a link to itself: every query of it then fails
    // with something other than "not found".
    static void makeLoop(const std::filesystem::path& file)
    {
        std::filesystem::remove(file);
        std::filesystem::create_symlink(file.filename(), file);
    }

private:
    std::filesystem::path path_;
};
