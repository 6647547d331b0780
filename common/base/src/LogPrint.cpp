// The module log's printf-style writers. They reach the log only through
// log_Write, so a module whose lines go elsewhere (the kit's libraries write
// into the application log) compiles them with its own log_Write.
#include "tb/log.h"

#include "LineBuffer.h"
#include "ModuleLog.h"

#include <cstdarg>

namespace {

// Longer texts are cut (named apart from log.cpp's sizes: a unity batch may hold both).
constexpr size_t kPrintedLineSize = 2048;

} // namespace

void log_Print(const char* fmt, ...)
{
    if (!fmt || !tb::log::detail::moduleLogOpen())
        return;
    tb::log::detail::LineBuffer<kPrintedLineSize> text;
    va_list ap;
    va_start(ap, fmt);
    text.vappendf(fmt, ap);
    va_end(ap);
    log_Write(text.c_str());
}

void log_PrintError(const char* fmt, ...)
{
    if (!fmt || !tb::log::detail::moduleLogOpen())
        return;
    tb::log::detail::LineBuffer<kPrintedLineSize> text;
    text.append("[ERROR] ");
    va_list ap;
    va_start(ap, fmt);
    text.vappendf(fmt, ap);
    va_end(ap);
    log_Write(text.c_str());
}
