#include "TcpControl.h"

#include "orx/util.h"

#include <algorithm>
#include <cctype>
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

// A plain decimal number ("12", "-3.5", ".5", "1e2") that a double holds.
// A typo, an empty token (two blanks), NaN, infinities and the hexadecimal
// forms the C library would also read are none: a desk's slip must not
// silence the show or freeze its cue.
bool readDecimal(const std::string& s, double& out)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
        ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exponent = 0;
        for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
            ++exponent;
        if (exponent == 0)
            return false;
    }
    if (i != s.size())
        return false;
    const double v = std::strtod(s.c_str(), nullptr);
    if (!std::isfinite(v))
        return false;
    out = v;
    return true;
}

// A seek's text as the engine takes it: empty (the start), or a decimal
// number, after "<" or ">" for a step.
bool seekTextFits(const std::string& s)
{
    if (s.empty())
        return true;
    double ignored;
    return readDecimal(s[0] == '<' || s[0] == '>' ? s.substr(1) : s, ignored);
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
        double v = 100;
        c.kind = tok.size() <= 2 || readDecimal(tok[2], v) ? Kind::SetVol : Kind::Refused;
        c.level = std::clamp(v, 0.0, 100.0);
    } else if (cmd == "exit" || cmd == "quit") {
        c.kind = Kind::Exit;
    }
    return c;
}

} // namespace orx::remote
