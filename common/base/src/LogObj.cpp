/*
 * Turns an object's log calls into single tagged lines for log_Write(). The variadic methods
 * differ in tag and return value and leave the formatting to writeLine(), which skips it while the
 * module log is not open. ScopeLog writes a pair of lines instead, the second repeating the
 * first's text with the time between them.
 */
#include "tb/log.h"

#include "LineBuffer.h"
#include "ModuleLog.h"

namespace tb::log {

namespace {

using Line = detail::LineBuffer<Obj::ScopeLog::kLineSize>;

const char* nameOf(const Obj* o)
{
    const char* name = o ? o->logObjName() : nullptr;
    return name ? name : "";
}

// tag (when given), blank, name, " : ", text.
void writeLine(const char* tag, const Obj* o, const char* fmt, va_list ap)
{
    if (!detail::moduleLogOpen())
        return;
#ifdef TB_LOG_SEVEN_SLOTS
    // The older base writes nothing for a null format.
    if (!fmt)
        return;
#endif
    Line line;
    if (tag) {
        line.append(tag);
        line.append(" ");
    }
    line.append(nameOf(o));
    line.append(" : ");
    if (fmt)
        line.vappendf(fmt, ap);
    log_Write(line.c_str());
}

} // namespace

const char* Obj::logObjName() const
{
    return "";
}

void Obj::log(const char* fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    writeLine(nullptr, this, fmt, ap);
    va_end(ap);
}

// Returns false so that a caller can log and fail in one statement, as ThreadPool::create() does.
bool Obj::error(const char* fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    writeLine("[ERROR]", this, fmt, ap);
    va_end(ap);
    return false;
}

#ifdef TB_LOG_SEVEN_SLOTS
bool Obj::error(int code, const char* fmt, ...) const
{
    char tag[32];
    // Both forms begin with "[ERROR]", by which log_Write() lets errors through QuietLines: code 5
    // gives "[ERROR] <5>", code 0 no number.
    if (code != 0)
        std::snprintf(tag, sizeof tag, "[ERROR] <%d>", code);
    else
        std::snprintf(tag, sizeof tag, "[ERROR]");
    va_list ap;
    va_start(ap, fmt);
    writeLine(tag, this, fmt, ap);
    va_end(ap);
    return false;
}
#endif

bool Obj::ok(const char* fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    writeLine("[OK]", this, fmt, ap);
    va_end(ap);
    return true;
}

void Obj::begin(const char* fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
    writeLine("[BEGIN]", this, fmt, ap);
    va_end(ap);
}

void Obj::end(const char* fmt, ...) const
{
    va_list ap;
    va_start(ap, fmt);
#ifdef TB_LOG_SEVEN_SLOTS
    writeLine("[END  ]", this, fmt, ap);
#else
    writeLine("[END]", this, fmt, ap);
#endif
    va_end(ap);
}

// The owner is kept by pointer and asked for its name again in the destructor, so it must outlive
// the scope.
Obj::ScopeLog::ScopeLog(const Obj* owner, const char* fmt, ...) : owner(owner)
{
    clock.Start();
    // The destructor appends text even after a null fmt, so it has to be a string by then.
    text[0] = '\0';
    Line line;
    line.append("[BEGIN] ");
    line.append(nameOf(owner));
    line.append(" : ");
    if (fmt) {
        // Kept short enough that the begin line holds it whole.
        va_list ap;
        va_start(ap, fmt);
        detail::boundedFormat(text, kLineSize - line.size(), fmt, ap);
        va_end(ap);
        line.append(text);
    }
    log_Write(line.c_str());
}

Obj::ScopeLog::~ScopeLog()
{
    // Read before the line is built, so that this work is not counted; 0.0125 s goes out as 12.5
    // ms.
    const double dt = clock.Elapsed();
    Line line;
    line.append("[END  ] ");
    line.append(nameOf(owner));
    line.append(" : ");
    line.append(text);
    line.append(" (dt=");
    line.appendFixed3(dt * 1000.0, 0);
    line.append(" ms)");
    log_Write(line.c_str());
}

} // namespace tb::log
