#include "TcpControl.h"

#include "orx/util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace orx::remote {

namespace {

// A leading decimal integer as the C library reads it; 0 without one, and
// clamped instead of overflowing.
int leadingInt(const std::string& s)
{
    const long v = std::strtol(s.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

} // namespace

ControlCommand parseControlLine(const std::string& line)
{
    using Kind = ControlCommand::Kind;
    std::vector<std::string> tok;
    util_SplitString(line, tok, ' ');
    ControlCommand c;
    const std::string cmd = tok.empty() ? std::string() : tok[0];
    const std::string sub = tok.size() > 1 ? tok[1] : std::string();
    if (cmd == "hello") {
        c.kind = Kind::Hello;
    } else if (cmd == "ver") {
        c.kind = Kind::Ver;
    } else if (cmd == "play") {
        c.kind = Kind::Play;
        c.cue = tok.size() > 1 ? leadingInt(sub) : 0;
    } else if (cmd == "stop") {
        c.kind = Kind::Stop;
    } else if (cmd == "pause") {
        c.kind = Kind::Pause;
    } else if (cmd == "seek") {
        c.kind = Kind::Seek;
        c.text = sub;
    } else if (cmd == "get" && sub == "cue") {
        c.kind = Kind::GetCue;
    } else if (cmd == "get" && sub == "vol") {
        c.kind = Kind::GetVol;
    } else if (cmd == "set" && sub == "vol") {
        double v = 100;
        if (tok.size() > 2)
            v = std::strtod(tok[2].c_str(), nullptr);
        // A level the mixer cannot use is refused rather than stored.
        if (std::isnan(v))
            return c;
        c.kind = Kind::SetVol;
        c.level = std::clamp(v, 0.0, 100.0);
    } else if (cmd == "exit" || cmd == "quit") {
        c.kind = Kind::Exit;
    }
    return c;
}

} // namespace orx::remote
