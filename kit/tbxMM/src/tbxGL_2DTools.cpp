/*
 * Handles three kinds of 2D content in OpenGL: a blurred copy of a screen region, text rendered
 * through GDI into a texture, and images loaded from a folder. The blur copies framebuffer pixels
 * into its own texture and draws them back through a small shader program. Text goes from a GDI
 * bitmap to a luminance-alpha texture in SetText, which renders again only when the text or the
 * settings change; Draw then puts it on screen at its nominal size. The drawing uses the matrix
 * stack, so it needs a compatibility context.
 */
#include "tbxMM/tbxGL_2DTools.h"
#include "KitFail.h"

#include "plat/minigdi.h"
#include "tbxMM/stgDibSection.h"
#include "tbx_64/CstFile.h"
#include "tbx_64/stString.h"

#include <GL/glew.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using tbxmm_internal::kFail;

// GLSL 1.30: the first with texture() and uniform initialisers on Mesa; the
// compatibility context keeps gl_Vertex and gl_TexCoord.
const char* const kBlurVertex =
    "#version 130\n"
    "varying vec4 pos;void main(){pos=vec4(gl_Vertex);gl_TexCoord[0] = gl_MultiTexCoord0;"
    "gl_TexCoord[1] = gl_MultiTexCoord1;gl_Position = gl_ModelViewProjectionMatrix * pos;}";
// A box filter: a pixel averages (2 * radius + 1) squared samples, 49 for radius 3, so the cost
// grows with the square of the radius. The vertical coordinate is flipped because copied pixels
// start at the bottom row while the quad starts at the top. The border lowers alpha towards the
// edges; with border 0 none of the four tests holds inside the quad, so the divisions by pth do
// not run.
const char* const kBlurFragment =
    "#version 130\n"
    "uniform sampler2D tex;uniform vec2 texsize;uniform int radius=3,border=3;uniform float gain=0;\n"
    "void main(){\n"
    "  vec2 p=gl_TexCoord[0].xy;\n"
    "  vec4 c=vec4(0.0);\n"
    "  for(int i=-radius;i<=radius;i++)\n"
    "    for(int j=-radius;j<=radius;j++)\n"
    "      c+=texture(tex,vec2(p.x+float(i)/texsize.x,1.0-(p.y+float(j)/texsize.y)));\n"
    "  c/=float((2*radius+1)*(2*radius+1));\n"
    "  c.rgb*=1.0+gain;\n"
    "  float pth=float(border)/texsize.x;\n"
    "  if(p.x<pth) c.a*=p.x/pth;\n"
    "  if(p.x>1.0-pth) c.a*=(1.0-p.x)/pth;\n"
    "  if(p.y<pth) c.a*=p.y/pth;\n"
    "  if(p.y>1.0-pth) c.a*=(1.0-p.y)/pth;\n"
    "  gl_FragColor=c;\n"
    "}\n";

GLuint compile(GLenum stage, const char* text)
{
    GLuint s = glCreateShader(stage);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

// GL_RGB has no alpha, so the copy samples as opaque whatever the framebuffer held in its alpha
// channel.
void createCopyTexture(CtbxGL_Texture& t, int width, int height)
{
    t.Create(width, height, GL_TEXTURE_2D, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, nullptr, 0);
    // No mipmaps are made for the copy: sample the level it has.
    glBindTexture(GL_TEXTURE_2D, t.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Next multiple of 4: 101 gives 104, and 104 stays. A 24-bit row of such a width is a multiple of
// 4 bytes and needs no padding.
int roundUp4(int v)
{
    return (v + 3) & ~3;
}

} // namespace

CtbxGL_Blur::CtbxGL_Blur() : tbx("CtbxGL_Blur", nullptr), program(0) {}

int CtbxGL_Blur::glCreate(int width, int height)
{
    GLuint vs = compile(GL_VERTEX_SHADER, kBlurVertex), fs = compile(GL_FRAGMENT_SHADER, kBlurFragment);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Attached shaders stay alive until the program lets go of them, so their handles need not be
    // kept.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!linked) {
        char text[1024] = "";
        glGetProgramInfoLog(program, sizeof text, nullptr, text);
        log(3, "BLUR PROGRAM: %s", text);
    }
    if (width > 0 && height > 0)
        createCopyTexture(texture, width, height);
    return 0;
}

// The source position counts from the top left of the frame, hence frameHeight. The copy reads the
// current read framebuffer, so whatever is to be blurred must be drawn before the call. Afterwards
// texture unit 0 is active and no program is bound.
int CtbxGL_Blur::glApply(int x, int y, int srcX, int srcY, int width, int height, double alpha, int, int frameHeight,
                         int radius, int border, double gain)
{
    if (!program || width <= 0 || height <= 0)
        return kFail;
    if (width != texture.width || height != texture.height || !texture.name)
        createCopyTexture(texture, width, height);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    // GL counts window rows from the bottom: with frameHeight 720, srcY 100 and height 200, the
    // copy starts at row 420 and ends at row 619.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, srcX, frameHeight - srcY - height, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "tex"), 0);
    glUniform2f(glGetUniformLocation(program, "texsize"), float(width), float(height));
    glUniform1f(glGetUniformLocation(program, "gain"), float(gain));
    glUniform1i(glGetUniformLocation(program, "radius"), radius);
    glUniform1i(glGetUniformLocation(program, "border"), border);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glColor4d(1, 1, 1, alpha);
    glPushMatrix();
    glTranslated(x, y, 0);
    glBegin(GL_QUADS);
    glTexCoord2d(0, 0);
    glVertex2d(0, 0);
    glTexCoord2d(1, 0);
    glVertex2d(width, 0);
    glTexCoord2d(1, 1);
    glVertex2d(width, height);
    glTexCoord2d(0, 1);
    glVertex2d(0, height);
    glEnd();
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    return 0;
}

CtbxGL_DibText::CtbxGL_DibText() : tbx("CtbxGL_DibText", nullptr), lastText(nullptr), newText(nullptr), renderCount(0)
{
    // Zeroes padding bytes and the unused tail of face as well, since SetText compares the structs
    // with memcmp.
    std::memset(&settings, 0, sizeof settings);
    std::memset(&lastSettings, 0, sizeof lastSettings);
}

CtbxGL_DibText::~CtbxGL_DibText()
{
    std::free(lastText);
    std::free(newText);
}

// Only stores the settings; the texture changes at the next SetText. Until then Draw and the size
// getters apply the new oversample to the old texture.
int CtbxGL_DibText::Create(const char* face, int size, int bold, int italic, int oversample, int downsample)
{
    std::snprintf(settings.face, sizeof settings.face, "%s", face ? face : "");
    settings.size = size;
    settings.bold = bold;
    settings.italic = italic;
    settings.oversample = oversample < 1 ? 1 : oversample;
    settings.downsample = downsample;
    return 0;
}

// Text longer than the buffer is cut, and a null format gives empty text. The result is 0 for a
// new render, an unchanged one and a canvas that cannot be made; renderCount grows only when a
// texture is uploaded.
int CtbxGL_DibText::SetText(int width, int height, const char* format, ...)
{
    if (!lastText)
        lastText = static_cast<char*>(std::calloc(1, tbxDIBTEXT_BUFFER));
    if (!newText)
        newText = static_cast<char*>(std::calloc(1, tbxDIBTEXT_BUFFER));
    if (!lastText || !newText)
        return kFail;
    va_list ap;
    va_start(ap, format);
    if (!format || std::vsnprintf(newText, tbxDIBTEXT_BUFFER, format, ap) < 0)
        newText[0] = 0;
    va_end(ap);
    if (settings.oversample < 1)
        settings.oversample = 1;
    const int os = settings.oversample;
    // The negative height asks GDI for character height rather than cell height; size 20 with
    // oversample 4 becomes -80.
    HFONT font = CreateFontA(-(settings.size * os), 0, 0, 0, settings.bold ? 700 : 400, settings.italic ? 1 : 0, 0,
                             0, 0, 0, 0, 0, 0, settings.face);
    if (width < 1 || height < 1) {
        CstgDibSection24 probe;
        probe.Create(128, 128);
        SIZE_ extent {};
        if (probe.m_dc && font) {
            HGDIOBJ old = SelectObject(probe.m_dc->GetSafeHdc(), font);
            GetTextExtentPoint32A(probe.m_dc->GetSafeHdc(), newText, static_cast<int>(std::strlen(newText)), &extent);
            SelectObject(probe.m_dc->GetSafeHdc(), old);
        }
        width = static_cast<int>(extent.cx);
        height = static_cast<int>(extent.cy);
    }
    settings.width = roundUp4(width);
    settings.height = height;
    if (std::memcmp(&settings, &lastSettings, sizeof settings) == 0 && std::strcmp(newText, lastText) == 0) {
        DeleteObject(font);
        return 0;
    }
    std::memcpy(lastText, newText, tbxDIBTEXT_BUFFER);
    const int cw = roundUp4(settings.width * os), ch = settings.height * os;
    CstgDibSection24 canvas;
    if (cw <= 0 || ch <= 0 || canvas.Create(cw, ch) != 0 || !canvas.m_dc) {
        DeleteObject(font);
        // Recording the settings here, with lastText already copied, keeps the same failing
        // request from being tried again on the next call; the previous texture stays.
        lastSettings = settings;
        return 0;
    }
    HDC hdc = canvas.m_dc->GetSafeHdc();
    HGDIOBJ oldFont = SelectObject(hdc, font);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, 0xFFFFFF);
    SelectClipRgn(hdc, nullptr);
    RECT r {0, 0, cw, ch};
    if (settings.alignment == 3) {
        // Justified: full lines spread their words over the width; the last
        // line keeps single spaces.
        std::vector<std::string> words;
        std::string w;
        for (const char* p = newText;; ++p) {
            // Spaces, tabs, line feeds and other control characters all split words. The unsigned
            // cast keeps bytes from 0x80 up inside words where char is signed.
            if (!*p || static_cast<unsigned char>(*p) < '!') {
                if (!w.empty())
                    words.push_back(w);
                w.clear();
                if (!*p)
                    break;
            } else {
                w += *p;
            }
        }
        auto width = [&](const std::string& s) {
            SIZE_ e {};
            GetTextExtentPoint32A(hdc, s.c_str(), static_cast<int>(s.size()), &e);
            return static_cast<int>(e.cx);
        };
        SIZE_ wj {};
        GetTextExtentPoint32A(hdc, "Wj", 2, &wj);
        const int lineHeight = static_cast<int>(wj.cy), space = width(" ");
        std::vector<std::string> line;
        int sum = 0, y = 0;
        auto flushJustified = [&]() {
            if (line.size() >= 2) {
                int total = 0;
                for (const auto& s : line)
                    total += width(s);
                // The gap is cut to whole pixels and the right-aligned last word absorbs the rest:
                // three words totalling 70 in a width of 101 get gaps of 15, with 1 pixel left
                // over.
                const int gap = (cw - total) / static_cast<int>(line.size() - 1);
                int x = 0;
                for (size_t i = 0; i + 1 < line.size(); ++i) {
                    TextOutA(hdc, x, y, line[i].c_str(), static_cast<int>(line[i].size()));
                    x += width(line[i]) + gap;
                }
                SetTextAlign(hdc, TA_RIGHT);
                TextOutA(hdc, cw, y, line.back().c_str(), static_cast<int>(line.back().size()));
                SetTextAlign(hdc, TA_LEFT);
            } else if (line.size() == 1) {
                TextOutA(hdc, 0, y, line[0].c_str(), static_cast<int>(line[0].size()));
            }
            y += lineHeight;
            line.clear();
            sum = 0;
        };
        for (const std::string& word : words) {
            const int ww = width(word);
            // sum holds the words plus a space after each. With cw 100, space 5 and words 40, 30
            // and 20 wide, sum goes to 45 and then 80; 20 + 80 is not below 100, so the line is
            // flushed and the third word begins the next.
            if (ww + sum < cw) {
                line.push_back(word);
                sum += ww + space;
                continue;
            }
            // Reached only when the word alone is as wide as the canvas or wider; it gets its own
            // line, and the bitmap edge cuts any excess.
            if (line.empty()) {
                TextOutA(hdc, 0, y, word.c_str(), static_cast<int>(word.size()));
                y += lineHeight;
                continue;
            }
            flushJustified();
            line.push_back(word);
            sum = ww + space;
        }
        std::string last;
        for (const auto& s : line)
            last += (last.empty() ? "" : " ") + s;
        TextOutA(hdc, 0, y, last.c_str(), static_cast<int>(last.size()));
    } else {
        const UINT align = settings.alignment == 1 ? DT_CENTER : settings.alignment == 2 ? DT_RIGHT : DT_LEFT;
        DrawTextA(hdc, newText, -1, &r, align | DT_WORDBREAK);
    }
    // A font must not be deleted while it is selected, so the old one goes back first.
    SelectObject(hdc, oldFont);
    DeleteObject(font);

    CstgDibSection24 small;
    CstgDibSection* src = &canvas;
    if (settings.downsample && settings.width > 0 && settings.height > 0 && small.Create(settings.width, settings.height) == 0
        && small.m_dc) {
        HDC d = small.m_dc->GetSafeHdc();
        SetStretchBltMode(d, HALFTONE);
        SetBrushOrgEx(d, 0, 0, nullptr);
        StretchBlt(d, 0, 0, settings.width, settings.height, hdc, 0, 0, cw, ch, SRCCOPY);
        src = &small;
    }
    const int tw = src->m_width, th = src->m_height;
    std::vector<uint8_t> la(static_cast<size_t>(tw) * th * 2);
    for (int yy = 0; yy < th; ++yy)
        for (int xx = 0; xx < tw; ++xx) {
            // One value serves as brightness and opacity: an edge pixel of 128 is stored as 128,
            // 128.
            const uint8_t v = src->PixelAt(xx, yy)[0];
            la[(static_cast<size_t>(yy) * tw + xx) * 2] = v;
            la[(static_cast<size_t>(yy) * tw + xx) * 2 + 1] = v;
        }
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    texture.Create(tw, th, GL_TEXTURE_2D, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, la.data(), 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // This filter reads mipmaps, so the texture would be incomplete without glGenerateMipmap.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    lastSettings = settings;
    ++renderCount;
    return 0;
}

int CtbxGL_DibText::Draw(double r, double g, double b, double a)
{
    glPushMatrix();
    // Without downsampling the texture keeps its oversampled size, so drawing shrinks it:
    // oversample 4 scales by 0.25.
    if (!settings.downsample && settings.oversample > 1) {
        const double s = 1.0 / settings.oversample;
        glScaled(s, s, s);
    }
    texture.Draw(r, g, b, a);
    glPopMatrix();
    return 0;
}

// Size as drawn, not as stored: a texture 416 wide with oversample 4 gives 104. The test for
// values below 1 avoids dividing by zero before Create has run.
int CtbxGL_DibText::GetWidth() const
{
    int w = texture.width > 0 ? texture.width : 0;
    return settings.downsample || settings.oversample < 1 ? w : w / settings.oversample;
}

int CtbxGL_DibText::GetHeight() const
{
    int h = texture.height > 0 ? texture.height : 0;
    return settings.downsample || settings.oversample < 1 ? h : h / settings.oversample;
}

CtbxGL_FolderTexSet::CtbxGL_FolderTexSet() : tbx("CtbxGL_FolderTexSet", nullptr), textures(8, 0) {}

CtbxGL_FolderTexSet::~CtbxGL_FolderTexSet() = default;

// Adds to what the set already holds. A null or empty folder means the current directory, and a
// missing closing slash is added.
int CtbxGL_FolderTexSet::Create(const char* folder, uint32_t target)
{
    std::string dir = folder && *folder ? folder : ".";
    if (dir.back() != '/')
        dir += '/';
    int count = 0;
    char** found = stosFindFilesByExtension(dir.c_str(), "JPG;PNG;", &count);
    for (int i = 0; found && i < count; ++i) {
        auto* t = new CtbxGL_Texture;
        t->CreateFromFile(found[i], nullptr, target);
        if (auto* slot = static_cast<CtbxGL_Texture**>(textures.laAdd(1, 1)))
            *slot = t;
        else
            delete t;
    }
    std::free(found);
    return 0;
}

// Frees the textures along with the slots, so pointers from Get or GetRandom end here.
int CtbxGL_FolderTexSet::Destroy()
{
    for (int i = 0; i < GetCount(); ++i) {
        CtbxGL_Texture* t = Get(i);
        t->Destroy();
        delete t;
    }
    textures.laDeleteAll();
    return 0;
}

// The count is tested first, since a remainder by 0 is undefined; the picks follow the program's
// srand seed.
CtbxGL_Texture* CtbxGL_FolderTexSet::GetRandom()
{
    return GetCount() ? Get(std::rand() % GetCount()) : nullptr;
}

CtbxGL_Texture* CtbxGL_FolderTexSet::Get(int i)
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return *static_cast<CtbxGL_Texture**>(textures.laGetAddress(static_cast<size_t>(i)));
}
