#include "media/EMediaHandler.h"

namespace orx {

EMediaHandler::~EMediaHandler() = default;

EMediaManager::~EMediaManager()
{
    for (EMediaHandler* h : handlers)
        delete h;
}

bool EMediaManager::getFileInfo(const std::filesystem::path& path, MediaFileInfo& info) const
{
    info = MediaFileInfo{};
    for (EMediaHandler* h : handlers) {
        if (h->state < 1)
            continue;
        MediaFileInfo answer;
        if (h->OnGetFileInfo(path, answer)) {
            info = answer;
            info.decoder = h->shortName();
            return true;
        }
    }
    return false;
}

} // namespace orx
