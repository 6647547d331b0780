/*
 * Starts programs from Windows-style command texts and looks up running processes by name. A
 * command text is split into words, its first word is resolved to a program file, and the words
 * then go to the platform's spawn. The lookup can also fill a Windows-style process entry for its
 * caller.
 */
#include "orx/util.h"

#include "command_line.h"
#include "plat/folders.h"
#include "plat/process.h"

#include <algorithm>
#include <cstring>

namespace {

// Command texts written for the Windows build name programs with ".exe".
std::string withoutExe(const std::string& name)
{
    constexpr size_t n = 4;
    // Nothing would remain of a name that is just ".exe", so it is kept.
    if (name.size() <= n)
        return name;
    std::string tail = name.substr(name.size() - n);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return tail == ".exe" ? name.substr(0, name.size() - n) : name;
}

// The program's own folder comes first, so "Orvanta -w 2000" starts the
// player beside us and not one found elsewhere.
std::string locateProgram(const std::string& word)
{
    // A word with a slash is a path: it is taken as given, with no search and no ending removed.
    if (word.find('/') != std::string::npos)
        return word;
    std::vector<std::string> names{word};
    std::string stripped = withoutExe(word);
    if (stripped != word)
        names.push_back(stripped);
    const std::string folder = plat::programFolder();
    // Both spellings are tried in the program's folder before either is searched for elsewhere;
    // the one as written goes first.
    for (const std::string& name : names)
        if (!folder.empty() && plat::isExecutableFile(folder + "/" + name))
            return folder + "/" + name;
    for (const std::string& name : names)
        if (std::string found = plat::searchPath(name); !found.empty())
            return found;
    return {};
}

} // namespace

bool util_RunProgram(const std::string& commandLine, const std::string& workingFolder, bool wait,
                     uint32_t /*creationFlags*/)
{
    std::vector<std::string> argv = orx::splitCommandLine(commandLine);
    if (argv.empty() || argv[0].empty())
        return false;
    argv[0] = locateProgram(argv[0]);
    // Empty when no place has the program; nothing is spawned then.
    if (argv[0].empty())
        return false;
    plat::SpawnOptions options;
    options.workingFolder = workingFolder;
    options.wait = wait;
    return plat::spawn(argv, options) != 0;
}

bool util_IsProcessRunning(const std::string& exeName, PROCESSENTRY32* entry)
{
    plat::Pid pid = 0;
    std::string image;
    if (!plat::findProcess(exeName, &pid, &image))
        return false;
    if (entry) {
        *entry = PROCESSENTRY32{};
        entry->dwSize = sizeof(PROCESSENTRY32);
        entry->th32ProcessID = static_cast<DWORD>(pid);
        // The entry was zeroed above and its last byte is never copied to, so a long name is cut
        // but stays terminated.
        std::strncpy(entry->szExeFile, image.c_str(), sizeof entry->szExeFile - 1);
    }
    return true;
}
