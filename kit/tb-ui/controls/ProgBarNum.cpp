// The numbered progress bar: its text, bar and style keys.
#include "tb-ui/controls/ProgBarNum.h"

#include "controls/ProgBarDraw.h"
#include "tb-ui/res/Instance.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tbui {

// The format is handed one double: any other conversion, a '*' that takes
// an int, or a second conversion would read arguments that are not there.
bool FixedProgBarNum::isNumberFormat(const std::string& f)
{
    int conversions = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        // The step past '%' also sets up the scan below; "%%" prints a plain percent sign and
        // takes no argument.
        if (++i < f.size() && f[i] == '%')
            continue;
        while (i < f.size() && f[i] && std::strchr("-+ #0", f[i]))
            ++i;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])))
            ++i;
        if (i < f.size() && f[i] == '.') {
            ++i;
            while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])))
                ++i;
        }
        // strchr also finds the closing zero of its list, so a zero character needs its own test.
        // "%5.1f%%" passes with one conversion, while "%d", "%*f" and a lone "%" at the end fail
        // here.
        if (i >= f.size() || !f[i] || !std::strchr("efgEFG", f[i]))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

FixedProgBarNum* FixedProgBarNum::setRange(double min, double max)
{
    minimum = min;
    maximum = max;
    return this;
}

FixedProgBarNum* FixedProgBarNum::setValue(double v)
{
    value = progClamp(v, minimum, maximum);
    return this;
}

FixedProgBarNum* FixedProgBarNum::setUnits(const std::string& u)
{
    units = u;
    return this;
}

FixedProgBarNum* FixedProgBarNum::setNumFormat(const std::string& f)
{
    // A refused format leaves the previous one in use, with no sign to the caller.
    if (isNumberFormat(f))
        numFormat = f;
    return this;
}

double FixedProgBarNum::getNorm() const { return progFraction(value, minimum, maximum); }

std::string FixedProgBarNum::formatted() const
{
    constexpr size_t kTextBuffer = 256;
    char buf[kTextBuffer];
    int n = std::snprintf(buf, sizeof buf, numFormat.c_str(), value);
    // snprintf returns the length it wanted, not what it wrote, so a longer result is cut to the
    // 255 characters in the buffer; an error gives an empty string.
    std::string out = n < 0 ? std::string() : std::string(buf, std::min(size_t(n), sizeof buf - 1));
    // The units get only the room that is left: after a number of 250 characters, at most 5 of
    // theirs. out never exceeds 255, so the subtraction cannot wrap.
    out.append(units, 0, kTextBuffer - 1 - out.size());
    return out;
}

void FixedProgBarNum::OnIterate(e_iterate* it)
{
    // The text is rebuilt on each pass, so changes of value, units or format show by themselves,
    // and a text set from outside is overwritten.
    setText(formatted());
    Static::OnIterate(it);
}

void FixedProgBarNum::OnDraw(e_draw* d)
{
    // The label goes first, so the bar lies over its background and text.
    Static::OnDraw(d);
    drawProgBar(barImage, getMVP(), float(barPos[0]), float(barPos[1]), getNorm());
}

void FixedProgBarNum::OnUpdateStyle()
{
    Static::OnUpdateStyle();
    res::Instance* r = resInst();
    if (!r || !GetStyleNode())
        return;
    barImage = r->image(stylePath + ".bar-image");
    tb::util::StrPar pos = getParVec(stylePath + ".bar-image-pos");
    // A missing coordinate is 0, and atoi turns an item that is not a number into 0 as well.
    barPos[0] = pos.count() > 0 ? std::atoi(pos.get(0, "").c_str()) : 0;
    barPos[1] = pos.count() > 1 ? std::atoi(pos.get(1, "").c_str()) : 0;
}

} // namespace tbui
