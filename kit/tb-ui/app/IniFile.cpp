/*
 * Parses INI text line by line and rewrites it through a list of lines. Reading and writing share
 * the same helpers, so a name that `read` finds is matched by the same rules when `write` looks
 * for it. `write` loads the lines, lets `setKey` change them in memory, and only then hands the
 * joined text to `replaceFile`, the one place that touches the disk. No state is kept between
 * calls.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace tbui::app::ini {

namespace {

const char* const kBlanks = " \t";

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// The sizes are compared first because strcasecmp stops at a NUL: "a" must not match a longer name
// that has a NUL after its "a".
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The lines of the file without their line ends; empty when it cannot be read.
std::vector<std::string> readLines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary and split at "\n", so a CRLF line still ends in "\r", which
        // `trim` would not remove.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The section name of a "[name]" line, or false.
bool sectionOf(const std::string& line, std::string& name)
{
    const std::string t = trim(line);
    if (t.empty() || t.front() != '[')
        return false;
    const size_t close = t.find(']');
    // The length is `close - 1` because the name starts after the bracket: in "[ab]" `close` is 3,
    // so two characters are taken. Without a "]" the rest of the line is the name.
    name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// Splits at the first "=", so "a=b=c" gives key "a" and value "b=c". A line without "=" or with a
// blank name is no key.
bool keyOf(const std::string& line, std::string& key, std::string& value)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return !key.empty();
}

std::string unquote(const std::string& v)
{
    // The size check keeps a lone quote character from being taken as both ends of a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// A line break inside a name or value would add lines of its own to the file.
std::string oneLine(const std::string& s)
{
    return s.substr(0, s.find_first_of("\r\n"));
}

bool writeAll(int fd, const std::string& bytes)
{
    // `write` may take fewer bytes than it is given, so the loop goes on from where the last call
    // stopped.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool replaceFile(const std::filesystem::path& file, const std::string& bytes)
{
    // The temporary file sits in the target's directory because rename cannot cross file systems.
    // mkstemp fills in the X's in place, so `tmp` then holds the real name.
    std::string tmp = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return false;
    struct stat st {};
    // mkstemp creates the file for its owner only; the old file's mode is carried over, or 0644 is
    // used for a new file.
    const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // `close` comes first in the expression so that the descriptor is released even after an
    // earlier step failed.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

} // namespace

std::string read(const std::filesystem::path& file, const std::string& section, const std::string& key,
                 const std::string& def)
{
    bool inSection = false;
    std::string name, k, v;
    for (const std::string& line : readLines(file)) {
        if (sectionOf(line, name)) {
            inSection = sameName(name, trim(section));
            continue;
        }
        if (inSection && keyOf(line, k, v) && sameName(k, trim(key)))
            return unquote(v);
    }
    return def;
}

namespace {

// Sets one key in the lines: in place, else after the section's last
// non-blank line, else in a new section at the end.
void setKey(std::vector<std::string>& lines, const std::string& sec, const std::string& k, const std::string& entry)
{
    bool inSection = false, found = false;
    size_t insertAt = lines.size();
    std::string name, lk, lv;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (sectionOf(lines[i], name)) {
            if (inSection)
                break;
            inSection = sameName(name, sec);
            if (inSection) {
                found = true;
                // A section without entries gets the new key directly below its header.
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (keyOf(lines[i], lk, lv) && sameName(lk, k)) {
            lines[i] = entry;
            return;
        }
        // With a header at index 0, keys at 1 and 2 and a blank at 3, `insertAt` ends as 3, so the
        // new entry goes above the blank.
        if (!trim(lines[i]).empty())
            insertAt = i + 1;
    }
    if (found) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        return;
    }
    if (!lines.empty() && !trim(lines.back()).empty())
        lines.emplace_back();
    lines.push_back("[" + sec + "]");
    lines.push_back(entry);
}

} // namespace

bool write(const std::filesystem::path& file, const std::string& section,
           const std::vector<std::pair<std::string, std::string>>& values)
{
    const std::string sec = trim(oneLine(section));
    if (sec.empty())
        return false;
    std::vector<std::string> lines = readLines(file);
    for (const auto& [key, value] : values) {
        const std::string k = trim(oneLine(key));
        // Nothing has reached the disk yet, so one bad key leaves the file as it was, even after
        // earlier pairs were set.
        if (k.empty())
            return false;
        setKey(lines, sec, k, k + "=" + oneLine(value));
    }
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return replaceFile(file, bytes);
}

bool write(const std::filesystem::path& file, const std::string& section, const std::string& key,
           const std::string& value)
{
    return write(file, section, {{key, value}});
}

} // namespace tbui::app::ini
