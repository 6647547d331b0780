#include "plat/folders.h"

#include "orx/PlainFile.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>

namespace plat {

namespace {

// A settings file of a few lines; a larger one is not the desktop's.
constexpr size_t kUserDirsLimit = size_t{1} << 20;

std::string envText(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One value of user-dirs.dirs, written by the desktop's settings tool as
// XDG_NAME_DIR="$HOME/Folder" or XDG_NAME_DIR="/absolute/folder", with
// backslash escapes inside the quotes. Any other form is not honoured.
std::optional<std::string> userDirValue(std::string_view line, std::string_view key, const std::string& home)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (!line.starts_with(key))
        return std::nullopt;
    line.remove_prefix(key.size());
    if (!line.starts_with("=\""))
        return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value += line[i];
        }
    }
    if (!closed)
        return std::nullopt;
    constexpr std::string_view homeVar = "$HOME";
    if (value.starts_with(homeVar) && (value.size() == homeVar.size() || value[homeVar.size()] == '/'))
        value = home + value.substr(homeVar.size());
    else if (!value.starts_with('/'))
        return std::nullopt;
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    return value;
}

} // namespace

std::string documentsFolder()
{
    const std::string home = envText("HOME");
    if (home.empty())
        return {};
    std::string config = envText("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/')
        config = home + "/.config";
    // Read without waiting: a FIFO under the name would hold the start.
    std::string text;
    orx::readPlainFile(config + "/user-dirs.dirs", text, kUserDirsLimit);
    std::istringstream in(text);
    std::string line;
    std::optional<std::string> documents;
    // The last setting wins, as when the shell sources the file.
    while (std::getline(in, line))
        if (auto v = userDirValue(line, "XDG_DOCUMENTS_DIR", home))
            documents = std::move(v);
    return documents ? *documents : home + "/Documents";
}

std::string programPath()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string programFolder()
{
    std::string path = programPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace plat
