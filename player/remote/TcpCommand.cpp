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

// A volume as a decimal number. What is no number gets 0 like any other
// text: NaN, and the hexadecimal forms the C library would also read.
double decimalLevel(const std::string& s)
{
    const double v = std::strtod(s.c_str(), nullptr);
    const size_t at = s.find_first_not_of(" \t+-");
    const bool hex = at != std::string::npos && s.size() > at + 1 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X');
    return std::isnan(v) || hex ? 0 : v;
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
        const double v = tok.size() > 2 ? decimalLevel(tok[2]) : 100;
        c.kind = Kind::SetVol;
        c.level = std::clamp(v, 0.0, 100.0);
    } else if (cmd == "exit" || cmd == "quit") {
        c.kind = Kind::Exit;
    }
    return c;
}

} // namespace orx::remote
