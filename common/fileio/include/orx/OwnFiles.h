// Where each file the programs keep for themselves lives: all of them in
// the data folder, whatever folder a program runs from (the program folder
// may be read-only, and two data folders run from one program folder must
// not share anything). The lock files are the exception: they live in the
// runtime folder, named by plat::NamedMutex. What happens to whatever else
// stands at such a name is clearOwnName's (PlainFile.h).
#pragma once
#include <filesystem>

namespace orx {

enum class OwnFile {
    config,     // config.xml
    project,    // the stored project, project/project.kdn
    uid,        // the last uid handed out, 8 bytes little-endian
    url,        // the address the player's interface answers on
    playerLog,  // orvanta.log
    serviceLog, // orvanta_service.log
};

inline std::filesystem::path ownFile(const std::filesystem::path& dataFolder, OwnFile which)
{
    switch (which) {
    case OwnFile::config:
        return dataFolder / "config.xml";
    case OwnFile::project:
        return dataFolder / "project" / "project.kdn";
    case OwnFile::uid:
        return dataFolder / "uid";
    case OwnFile::url:
        return dataFolder / "url";
    case OwnFile::playerLog:
        return dataFolder / "orvanta.log";
    case OwnFile::serviceLog:
        return dataFolder / "orvanta_service.log";
    }
    return {};
}

} // namespace orx
