// What the show model may reach of the program that owns it: fresh uids,
// the configuration whose defaults new cues take, and the media probe. The
// engine owns the one context and hands it to its project.
#pragma once
#include "media/MediaFileInfo.h"

#include <cstdint>
#include <string>

namespace orx {

class Config;

class ShowContext {
public:
    // Any thread. Never 0 and never a value handed out before.
    virtual uint64_t nextUID() = 0;
    // Any thread: the next `count` uids are drawn as one batch (a project
    // load, an edit that makes many cues). Where the uids outlive the
    // process, what keeps them is stored once for the whole batch, before
    // the first of them is handed out, rather than once per uid.
    virtual void reserveUidBatch(uint64_t count) { (void)count; }
    // Show lock held: the configuration the project reloads when it is made
    // anew, and whose pause defaults new pause cues take.
    virtual Config& showConfig() = 0;
    // Without the show lock: asks the installed media handlers about the
    // file; a record of zeroes when none takes it.
    virtual MediaFileInfo probeMedia(const std::string& path) = 0;

protected:
    ~ShowContext() = default;
};

} // namespace orx
