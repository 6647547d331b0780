// Keeps every application-log line written while it lives.
#pragma once
#include "tbx_64/appmsg.h"

#include <string>
#include <vector>

// Appends a copy of each line the log sink delivers to lines; the sink holds this object's
// address, so copying is deleted and destruction clears the sink.
class AppmsgCapture {
public:
    AppmsgCapture() { appmsgSetSink(&AppmsgCapture::take, this); }
    ~AppmsgCapture() { appmsgSetSink(nullptr); }
    AppmsgCapture(const AppmsgCapture&) = delete;
    AppmsgCapture& operator=(const AppmsgCapture&) = delete;

    std::vector<std::string> lines;

private:
    static void take(const char* line, void* self) { static_cast<AppmsgCapture*>(self)->lines.emplace_back(line); }
};
