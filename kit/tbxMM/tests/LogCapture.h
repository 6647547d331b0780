// Collects the application log while it lives; the kit's workers may log
// from their own threads.
#pragma once
#include "tbx_64/appmsg.h"

#include <mutex>
#include <string>

struct LogCapture {
    LogCapture() { old = appmsgSetSink([](const char* l, void* u) { static_cast<LogCapture*>(u)->add(l); }, this); }
    ~LogCapture() { appmsgSetSink(old); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void add(const char* l)
    {
        std::lock_guard lock(m);
        lines += std::string(l) + "\n";
    }
    std::string text()
    {
        std::lock_guard lock(m);
        return lines;
    }
    bool has(const std::string& s) { return text().find(s) != std::string::npos; }
    int count(const std::string& s)
    {
        const std::string all = text();
        int n = 0;
        for (size_t at = all.find(s); at != std::string::npos; at = all.find(s, at + 1))
            ++n;
        return n;
    }

    std::mutex m;      // guards lines
    std::string lines; // read directly once the loggers are done
    appmsgSink old;
};
