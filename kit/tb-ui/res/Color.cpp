/*
 * Turns the text of colour and font nodes into values ready for use: four floats for a colour; a
 * size, style bits and a path for a font. A colour is recognised by its function name or by a hash
 * with three or six hex digits, and processing then converts it by the same two routes.
 * Recognition and conversion share one digit counter, so they agree on which hex texts count. A
 * colour can also copy its channels from another colour node when that source is updated.
 */
#include "tb-ui/res/Color.h"

#include "tbx_64/appmsg.h"

#include <cmath>
#include <cstdlib>

namespace tbui::res {

// Each name needs a branch in OnProcess. A name added here alone would pass isClass but leave the
// red, green and blue values as they were.
std::vector<std::string> Color::colorFunc = {"rgb", "rgbf", "rgba", "rgbaf", "hsl", "hsla"};

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexDigitsAfterHash(const char* text)
{
    // Counting stops at the first character that is not a hex digit, and what follows is ignored:
    // "#fff;" counts as 3. Null and a lone hash give 0.
    if (!text || text[0] != '#' || !text[1])
        return 0;
    int n = 0;
    while (isHex(text[1 + n]))
        ++n;
    return n;
}

} // namespace

Color::Color(std::string n) : Node(std::move(n)) {}

unsigned Color::hex2dec(int byte)
{
    if (byte >= '0' && byte <= '9')
        return static_cast<unsigned>(byte - '0');
    if (byte >= 'A' && byte <= 'F')
        return static_cast<unsigned>(byte - 'A' + 10);
    if (byte >= 'a' && byte <= 'f')
        return static_cast<unsigned>(byte - 'a' + 10);
    return 0;
}

bool Color::isClass(Node* node)
{
    if (!node)
        return false;
    // A node with a function is judged by its name alone; its arguments are not checked.
    if (node->hasFunc()) {
        for (const std::string& f : colorFunc)
            if (node->func == f)
                return true;
        return false;
    }
    int n = hexDigitsAfterHash(node->valueText.c_str());
    return n == 3 || n == 6;
}

bool Color::hexColor2rgba(float* out, const char* text)
{
    int n = hexDigitsAfterHash(text);
    if (n != 3 && n != 6)
        return false;
    // With a null out the call is a pure test of the text.
    if (!out)
        return true;
    const char* d = text + 1;
    out[3] = 1.0f;
    for (int i = 0; i < 3; ++i) {
        // The short form uses each digit twice: in "#f80" the 8 becomes 16 * 8 + 8 = 136, or about
        // 0.533.
        unsigned hi = hex2dec(d[n == 6 ? 2 * i : i]);
        unsigned lo = hex2dec(d[n == 6 ? 2 * i + 1 : i]);
        out[i] = static_cast<float>(16 * hi + lo) / 255.0f;
    }
    return true;
}

bool Color::hsla2rgba(float* out, float hue, float saturation, float lightness, float alpha)
{
    // A negative hue would lie in no sector; it is read as its place on the
    // circle, so every hue gives a defined colour.
    if (hue < 0)
        hue = std::fmod(hue, 360.0f) + 360.0f;
    // Also catches -360, which the step above turns into exactly 360, and brings it back to 0.
    if (hue >= 360.0f)
        hue = std::fmod(hue, 360.0f);
    // c is the spread between the strongest and weakest channel, x the middle channel and m the
    // amount added to all three. Hue 30 with saturation 1 and lightness 0.5 gives c = 1, x = 0.5,
    // m = 0, so the colour is (1, 0.5, 0).
    float c = (1.0f - std::fabs(2.0f * lightness - 1.0f)) * saturation;
    float x = c * (1.0f - std::fabs(std::fmod(hue / 60.0f, 2.0f) - 1.0f));
    float m = lightness - c / 2.0f;
    float r = 0, g = 0, b = 0;
    if (hue < 60) {
        r = c, g = x;
    } else if (hue < 120) {
        r = x, g = c;
    } else if (hue < 180) {
        g = c, b = x;
    } else if (hue < 240) {
        g = x, b = c;
    } else if (hue < 300) {
        r = x, b = c;
    } else {
        r = c, b = x;
    }
    out[0] = r + m;
    out[1] = g + m;
    out[2] = b + m;
    out[3] = alpha;
    return true;
}

bool Color::OnProcess()
{
    if (!hasFunc()) {
        // Text that is no valid hex colour leaves rgba unchanged, and the node still succeeds.
        if (!valueText.empty())
            hexColor2rgba(rgba, valueText.c_str());
        return true;
    }
    rgba[3] = 1.0f;
    auto i = [this](int k) { return std::atoi(par.get(k, "").c_str()); };
    auto f = [this](int k) { return static_cast<float>(std::atof(par.get(k, "").c_str())); };
    if (isFunc("rgb")) {
        for (int k = 0; k < 3; ++k)
            rgba[k] = static_cast<float>(i(k)) / 255.0f;
    } else if (isFunc("rgba")) {
        // Alpha is on the 0 to 255 scale here too, unlike in CSS: 128 means about half. The rgbaf
        // and hsla forms take it as a fraction.
        for (int k = 0; k < 4; ++k)
            rgba[k] = static_cast<float>(i(k)) / 255.0f;
    } else if (isFunc("rgbf")) {
        for (int k = 0; k < 3; ++k)
            rgba[k] = f(k);
    } else if (isFunc("rgbaf")) {
        for (int k = 0; k < 4; ++k)
            rgba[k] = f(k);
    } else if (isFunc("hsl") || isFunc("hsla")) {
        float hue = std::fmod(f(0), 360.0f);
        hsla2rgba(rgba, hue, f(1) / 100.0f, f(2) / 100.0f, isFunc("hsla") ? f(3) : 1.0f);
    }
    return true;
}

bool Color::OnSourceResUpdate(bool, Node* source)
{
    // A source of another type changes nothing and is not an error.
    if (auto* c = dynamic_cast<Color*>(source))
        for (int k = 0; k < 4; ++k)
            rgba[k] = c->rgba[k];
    return true;
}

Font::Font(std::string n) : Node(std::move(n)) {}

bool Font::OnProcess()
{
    size = value1i("size", 0);
    if (size <= 0)
        return error("font: Invalid size (%d)", size);
    if (hasFlag("bold"))
        style |= 1;
    if (hasFlag("italic"))
        style |= 2;
    // "font" has priority; "src" is read just when it is empty.
    path = value("font", "");
    if (path.empty())
        path = value("src", "");
    if (path.empty())
        return error_string("No font path");
    return true;
}

bool Font::OnResourceChange(bool removed, const std::string& file)
{
    if (removed)
        return false;
    appmsg("Font> OnResourceChange(%s) - my font=[%s]", file.c_str(), path.c_str());
    return true;
}

} // namespace tbui::res
