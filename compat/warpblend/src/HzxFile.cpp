/*
 * Turns the text of a calibration file into channel records and refuses the file at the first line
 * that breaks a rule. readHzxFile fetches the bytes under a size limit and hands them to parseHzx,
 * which feeds a Parser line by line and then calls finish for what can be judged only at the end.
 * The Parser is a small state machine: the header first, then channels opened by "channel" and
 * closed by "end", with the open channel held as a pointer into the result. Failures travel up as
 * false, with the reason in a shared error string.
 */
#include "HzxFile.h"

#include "dwb/dwb.h"
#include "orx/PlainFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace dwb {

namespace {

using L = HzxLimits;

// Splits at white space of any kind, so the "\r" of a line ending in "\r\n" vanishes and a line of
// blanks gives an empty list.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// The whole word as a number; strtof alone would take "1x" as 1.
bool toFloat(const std::string& w, float& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtof(w.c_str(), &end);
    // strtof also takes "inf" and "nan"; isfinite turns both away. A NaN would otherwise pass
    // range checks such as the one in point(), where every comparison with it is false.
    return end != w.c_str() && *end == '\0' && errno != ERANGE && std::isfinite(out);
}

bool toInt(const std::string& w, int32_t& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (end == w.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<int32_t>(v);
    return true;
}

class Parser {
public:
    Parser(HzxFile& out, std::string& error) : out(out), error(error) {}

    // Blank and comment lines pass in any state, even ahead of the header. After that the state
    // decides: no header yet, no open channel, or inside a channel, where the first word picks the
    // handler. Those handlers rely on this order and use channel without a null check.
    bool line(size_t number, const std::string& text)
    {
        lineNumber = number;
        const std::vector<std::string> w = words(text);
        if (w.empty() || w[0][0] == '#')
            return true;
        if (!headerSeen)
            return header(w);
        if (!channel)
            return w[0] == "channel" ? open(w) : fail("\"channel\" expected");
        if (w[0] == "rect")
            return rect(w);
        if (w[0] == "grid")
            return grid(w);
        if (w[0] == "point")
            return point(w);
        if (w[0] == "blend")
            return blend(w);
        if (w[0] == "end")
            return close(w);
        return fail("unknown line \"" + w[0].substr(0, 32) + "\"");
    }

    // Called after the last line, since a missing "end" or an absent channel shows on no single
    // line. The message carries the number of the last line read, or 0 for an empty text.
    bool finish()
    {
        if (!headerSeen)
            return fail("empty file");
        if (channel)
            return fail("channel \"" + channel->name + "\" has no \"end\"");
        if (out.channels.empty())
            return fail("no channel");
        return true;
    }

private:
    bool fail(const std::string& why)
    {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    }

    bool header(const std::vector<std::string>& w)
    {
        if (w.size() != 2 || w[0] != "hzx" || w[1] != "1")
            return fail("not a calibration file of version 1 (\"hzx 1\" expected)");
        headerSeen = true;
        return true;
    }

    bool open(const std::vector<std::string>& w)
    {
        if (w.size() != 2)
            return fail("\"channel <name>\" expected");
        if (w[1].size() > L::kMaxName)
            return fail("channel name longer than " + std::to_string(L::kMaxName) + " bytes");
        if (out.channels.size() >= L::kMaxChannels)
            return fail("more than " + std::to_string(L::kMaxChannels) + " channels");
        for (const HzxChannel& c : out.channels)
            if (c.name == w[1])
                return fail("second channel named \"" + w[1] + "\"");
        out.channels.emplace_back();
        // The pointer stays valid because the vector grows only here, and line() comes here only
        // while no channel is open. Adding a channel while another is open could move the records
        // and leave the pointer dangling.
        channel = &out.channels.back();
        channel->name = w[1];
        hasRect = false;
        return true;
    }

    bool rect(const std::vector<std::string>& w)
    {
        if (hasRect)
            return fail("second \"rect\"");
        if (w.size() != 5 || !toFloat(w[1], channel->x) || !toFloat(w[2], channel->y) ||
            !toInt(w[3], channel->width) || !toInt(w[4], channel->height))
            return fail("\"rect <x> <y> <width> <height>\" expected");
        if (std::fabs(channel->x) > L::kMaxPosition || std::fabs(channel->y) > L::kMaxPosition)
            return fail("position out of range");
        if (channel->width < 1 || channel->height < 1 || channel->width > L::kMaxSize ||
            channel->height > L::kMaxSize)
            return fail("size out of range (1 to " + std::to_string(L::kMaxSize) + ")");
        hasRect = true;
        return true;
    }

    bool grid(const std::vector<std::string>& w)
    {
        if (channel->columns)
            return fail("second \"grid\"");
        int32_t c = 0;
        int32_t r = 0;
        if (w.size() != 3 || !toInt(w[1], c) || !toInt(w[2], r))
            return fail("\"grid <columns> <rows>\" expected");
        // The lower bound of 2 does two jobs: columns is nonzero once set, which marks the grid as
        // seen, and the renderer, which divides by columns - 1, gets at least one cell.
        if (c < L::kMinGrid || r < L::kMinGrid || c > L::kMaxGrid || r > L::kMaxGrid)
            return fail("grid out of range (" + std::to_string(L::kMinGrid) + " to " + std::to_string(L::kMaxGrid) +
                        " points a side)");
        channel->columns = c;
        channel->rows = r;
        channel->points.reserve(static_cast<size_t>(c) * r * 2);
        return true;
    }

    bool point(const std::vector<std::string>& w)
    {
        if (!channel->columns)
            return fail("\"point\" before \"grid\"");
        // Two floats are stored per point: a 3 by 2 grid is full at 12 floats, and a seventh point
        // is refused here.
        if (channel->points.size() >= static_cast<size_t>(channel->columns) * channel->rows * 2)
            return fail("more points than the grid has");
        float s = 0.0f;
        float t = 0.0f;
        if (w.size() != 3 || !toFloat(w[1], s) || !toFloat(w[2], t))
            return fail("\"point <s> <t>\" expected");
        if (s < L::kMinPoint || s > L::kMaxPoint || t < L::kMinPoint || t > L::kMaxPoint)
            return fail("point out of range");
        channel->points.push_back(s);
        channel->points.push_back(t);
        return true;
    }

    bool blend(const std::vector<std::string>& w)
    {
        static const char* const kEdges[kEdgeCount] = {"left", "right", "top", "bottom"};
        if (w.size() != 4)
            return fail("\"blend <edge> <width> <gamma>\" expected");
        const auto found = std::find_if(std::begin(kEdges), std::end(kEdges), [&](const char* e) { return w[1] == e; });
        if (found == std::end(kEdges))
            return fail("unknown edge \"" + w[1].substr(0, 32) + "\"");
        // The position in kEdges is the index into blend, so the names must stay in the order of
        // the Edge enum: "top" is found at 2, which is kTop.
        HzxBlend& b = channel->blend[found - std::begin(kEdges)];
        // An accepted ramp has a width above 0, so the width itself serves as the mark that this
        // edge was already set.
        if (b.width > 0.0f)
            return fail("second blend at the " + w[1] + " edge");
        if (!toFloat(w[2], b.width) || !toFloat(w[3], b.gamma))
            return fail("\"blend <edge> <width> <gamma>\" expected");
        if (!(b.width > 0.0f) || b.width > L::kMaxBlend)
            return fail("blend width out of range (above 0, at most 0.5)");
        if (b.gamma < L::kMinGamma || b.gamma > L::kMaxGamma)
            return fail("blend gamma out of range (0.5 to 4)");
        return true;
    }

    bool close(const std::vector<std::string>& w)
    {
        if (w.size() != 1)
            return fail("\"end\" takes nothing");
        if (!hasRect)
            return fail("channel \"" + channel->name + "\" has no \"rect\"");
        if (!channel->columns)
            return fail("channel \"" + channel->name + "\" has no \"grid\"");
        // point() has already refused any surplus, so a difference here means too few.
        if (channel->points.size() != static_cast<size_t>(channel->columns) * channel->rows * 2)
            return fail("channel \"" + channel->name + "\" has fewer points than its grid");
        channel = nullptr;
        return true;
    }

    HzxFile& out;
    std::string& error;
    size_t lineNumber = 0;
    bool headerSeen = false;
    bool hasRect = false;
    HzxChannel* channel = nullptr;
};

} // namespace

bool parseHzx(const std::string& text, HzxFile& out, std::string& error)
{
    out = HzxFile{};
    // A zero byte would end a word early for strtof and strtol: "1", a zero byte and "x" would be
    // read as the number 1.
    if (text.find('\0') != std::string::npos) {
        error = "not a text file";
        return false;
    }
    Parser parser(out, error);
    std::istringstream in(text);
    std::string line;
    size_t number = 0;
    while (std::getline(in, line))
        if (!parser.line(++number, line))
            return false;
    return parser.finish();
}

int32_t readHzxFile(const std::string& path, HzxFile& out, std::string& error)
{
    std::string native = path;
    std::replace(native.begin(), native.end(), '\\', '/');
    // Only a regular file, as it is when opened (not when looked at just
    // before): opening a pipe or a device could wait for ever.
    const int fd = orx::openPlainFile(native);
    if (fd < 0) {
        error = errno == EINVAL ? "not a file" : "cannot open";
        return kCannotRead;
    }
    // From here the stream owns the descriptor and closes it on every return. If fdopen fails
    // there is no stream and the deleter does not run, so the descriptor is closed by hand.
    std::unique_ptr<FILE, int (*)(FILE*)> f(fdopen(fd, "rb"), &std::fclose);
    if (!f) {
        ::close(fd);
        error = "cannot open";
        return kCannotRead;
    }
    // One byte more than the limit tells a file at the limit from a larger one,
    // without trusting a size the file system reports for special files.
    std::string text(kMaxFileSize + 1, '\0');
    const size_t got = std::fread(text.data(), 1, text.size(), f.get());
    if (std::ferror(f.get())) {
        error = "cannot read";
        return kCannotRead;
    }
    if (got > kMaxFileSize) {
        error = "larger than " + std::to_string(kMaxFileSize) + " bytes";
        return kTooLarge;
    }
    // Drops the unfilled rest of the buffer, whose zero bytes would make parseHzx refuse the text.
    text.resize(got);
    return parseHzx(text, out, error) ? kOk : kFormatError;
}

} // namespace dwb
