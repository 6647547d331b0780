#include "TcpControl.h"

#include "orx/util.h"

#include <algorithm>
#include <climits>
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

// A seek's text as the engine takes it: a decimal number, after "<" or ">"
// for a step. No value (two blanks, or none at all) is no time: the engine
// would read it as the start and a desk's slip would restart the cue.
bool seekTextFits(const std::string& s)
{
    double ignored;
    return !s.empty() && util_ReadPlainDecimal(s[0] == '<' || s[0] == '>' ? s.substr(1) : s, ignored);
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
        c.kind = seekTextFits(sub) ? Kind::Seek : Kind::Refused;
        c.text = sub;
    } else if (cmd == "get" && sub == "cue") {
        c.kind = Kind::GetCue;
    } else if (cmd == "get" && sub == "vol") {
        c.kind = Kind::GetVol;
    } else if (cmd == "set" && sub == "vol") {
        // No third word at all is the full level, as desks have long sent it;
        // an empty one (two blanks) is a slip and refused.
        double v = 100;
        c.kind = tok.size() <= 2 || util_ReadPlainDecimal(tok[2], v) ? Kind::SetVol : Kind::Refused;
        c.level = std::clamp(v, 0.0, 100.0);
    } else if (cmd == "exit" || cmd == "quit") {
        c.kind = Kind::Exit;
    }
    return c;
}

} // namespace orx::remote
