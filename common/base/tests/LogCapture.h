// Opens the module log on a fresh file and keeps what the callback saw.
#pragma once

#include "tb/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class LogCapture {
public:
    explicit LogCapture(const char* name)
        : path_(std::filesystem::temp_directory_path() /
                ("orx_base_" + std::string(name) + "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log"))
    {
        // The callback runs under the log's mutex, so the vector needs no lock
        // of its own; readers look after the writers are done.
        log_Open(path_, [this](const char* line) { lines_.emplace_back(line); });
    }
    ~LogCapture()
    {
        log_Open({}, {});
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }

    const std::vector<std::string>& callbackLines() const { return lines_; }
    const std::filesystem::path& path() const { return path_; }

    // The file with every line logged so far in it.
    std::string fileText() const
    {
        log_Flush();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The file cut at "\r\n"; false when some text does not end with one.
    bool fileLines(std::vector<std::string>& out) const
    {
        const std::string text = fileText();
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t crlf = text.find("\r\n", pos);
            if (crlf == std::string::npos)
                return false;
            out.push_back(text.substr(pos, crlf - pos));
            pos = crlf + 2;
        }
        return true;
    }

private:
    std::filesystem::path path_;
    std::vector<std::string> lines_;
};

// The text after the 13-character time stamp.
inline std::string unstamped(const std::string& line)
{
    return line.size() < 13 ? std::string() : line.substr(13);
}

// True when `line` starts with seconds written as "%12.3f ".
inline bool hasStamp(const std::string& line)
{
    if (line.size() < 13 || line[12] != ' ')
        return false;
    char* end = nullptr;
    const std::string stamp = line.substr(0, 12);
    const double s = std::strtod(stamp.c_str(), &end);
    if (end != stamp.c_str() + 12)
        return false;
    char again[32];
    std::snprintf(again, sizeof again, "%12.3f ", s);
    return line.compare(0, 13, again) == 0;
}
