// The tests' temporary folder, and the two things the source tests do to
// the files in it.
#pragma once
#include "orx/test/TempFolder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

using TempDir = orx::test::TempFolder;

// Writes `text` and gives the file a last-write time `age` in the past, so
// that each rewrite shows whatever the file system's time resolution.
inline void writeAged(const std::filesystem::path& file, const std::string& text, std::chrono::seconds age)
{
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

// Replaces `file` by a link to itself: every query of it then fails with
// something other than "not found".
inline void makeLoop(const std::filesystem::path& file)
{
    std::filesystem::remove(file);
    std::filesystem::create_symlink(file.filename(), file);
}
