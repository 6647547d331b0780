#include "remote/FormStream.h"

#include "orx/net/http/Conn.h"

#include <strings.h>

#include <algorithm>
#include <string_view>

namespace orx::route {

namespace {

// A part's head holds a few short lines; more is no browser's form.
constexpr size_t kMaxPartHead = 16384;

// One parameter of a Content-Disposition line. A quoted string is taken as
// written, a backslash before a quote or a backslash escaping it; one cut
// short (no closing quote) or followed by more than blanks before the next
// ';' (a bare quote inside it) leaves `broken` set and `value` empty, so
// that no part of the name passes for the whole.
struct Param {
    std::string key;
    std::string value;
    bool broken = false;
};

// The parameter starting at `at` (after its ';'); `at` moves past it.
Param readParam(const std::string& line, size_t& at)
{
    Param p;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    const size_t eq = line.find_first_of("=;", at);
    p.key = line.substr(at, eq == std::string::npos ? std::string::npos : eq - at);
    while (!p.key.empty() && (p.key.back() == ' ' || p.key.back() == '\t'))
        p.key.pop_back();
    if (eq == std::string::npos || line[eq] == ';') {
        at = eq == std::string::npos ? line.size() : eq + 1;
        return p;
    }
    at = eq + 1;
    if (at >= line.size() || line[at] != '"') {
        const size_t end = line.find(';', at);
        p.value = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? line.size() : end + 1;
        return p;
    }
    for (++at; at < line.size() && line[at] != '"'; ++at) {
        // Browsers leave other backslashes as they are (a Windows path),
        // so only a quote or a backslash after one is taken as escaped.
        if (line[at] == '\\' && at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\'))
            ++at;
        p.value.push_back(line[at]);
    }
    const bool closed = at < line.size();
    const size_t end = closed ? line.find(';', at + 1) : std::string::npos;
    const size_t after = closed ? line.find_first_not_of(" \t", at + 1) : std::string::npos;
    if (!closed || after < std::min(end, line.size())) {
        p.value.clear();
        p.broken = true;
    }
    at = end == std::string::npos ? line.size() : end + 1;
    return p;
}

bool sameKey(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

FormStream::FormStream(const std::string& contentType, Sink& sink) : sink_(sink)
{
    const std::string key = "boundary=";
    const size_t at = contentType.find(key);
    if (at == std::string::npos || at + key.size() >= contentType.size()) {
        state_ = State::Broken;
        return;
    }
    delimiter_ = "--" + contentType.substr(at + key.size());
    dataEnd_ = "\r\n" + delimiter_;
}

bool FormStream::feed(const char* data, size_t n)
{
    if (state_ == State::Broken)
        return false;
    if (state_ == State::Done)
        return true;
    buffer_.append(data, n);
    while (state_ != State::Done && state_ != State::Broken && step()) {
    }
    return state_ != State::Broken;
}

bool FormStream::step()
{
    const std::string_view buffer(buffer_);
    switch (state_) {
    case State::Preamble: {
        const size_t at = buffer.find(delimiter_);
        if (at == std::string_view::npos) {
            if (buffer_.size() >= delimiter_.size())
                buffer_.erase(0, buffer_.size() - delimiter_.size() + 1);
            return false;
        }
        buffer_.erase(0, at + delimiter_.size());
        state_ = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter:
        if (buffer_.size() < 2)
            return false;
        if (buffer.substr(0, 2) == "--") {
            state_ = State::Done;
            buffer_.clear();
            return false;
        }
        if (buffer.substr(0, 2) == "\r\n")
            buffer_.erase(0, 2);
        part_ = Part();
        headBytes_ = 0;
        state_ = State::Head;
        return true;
    case State::Head: {
        const size_t eol = buffer.find("\r\n");
        if (eol == std::string_view::npos) {
            if (headBytes_ + buffer_.size() > kMaxPartHead)
                state_ = State::Broken;
            return false;
        }
        headBytes_ += eol + 2;
        if (headBytes_ > kMaxPartHead) {
            state_ = State::Broken;
            return false;
        }
        const std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        if (line.empty()) {
            sink_.partBegin(part_);
            state_ = State::Data;
        } else {
            headLine(line);
        }
        return true;
    }
    case State::Data: {
        const size_t at = buffer.find(dataEnd_);
        if (at == std::string_view::npos) {
            // Keep what could be the start of the delimiter.
            if (buffer_.size() >= dataEnd_.size()) {
                const size_t safe = buffer_.size() - dataEnd_.size() + 1;
                sink_.partData(buffer_.data(), safe);
                buffer_.erase(0, safe);
            }
            return false;
        }
        if (at > 0)
            sink_.partData(buffer_.data(), at);
        sink_.partEnd();
        buffer_.erase(0, at + dataEnd_.size());
        state_ = State::AfterDelimiter;
        return true;
    }
    case State::Done:
    case State::Broken:
        break;
    }
    return false;
}

void FormStream::headLine(const std::string& line)
{
    std::string name;
    std::string value;
    if (!net::http::splitField(line, name, value))
        return;
    const std::string disposition = "form-data;";
    if (sameKey(name, "Content-Disposition") && sameKey(value.substr(0, disposition.size()), disposition.c_str())) {
        for (size_t at = disposition.size(); at < value.size();) {
            Param p = readParam(value, at);
            if (sameKey(p.key, "name")) {
                part_.name = std::move(p.value);
            } else if (sameKey(p.key, "filename")) {
                part_.filename = std::move(p.value);
                part_.filenameBroken = p.broken;
            }
        }
        return;
    }
    if (sameKey(name, "Content-Type"))
        part_.contentType = value;
}

} // namespace orx::route
