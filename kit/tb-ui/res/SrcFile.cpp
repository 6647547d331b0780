/*
 * Turns the text of a style source into a tree of Node objects. ExtractLines cuts the bytes into
 * lines, and Process walks them with one cursor, asking readStr for names and values and readPar
 * for function parameters. Both hand back the token and the position of the character after it,
 * and that character decides whether a block, a value, a function or a plain node is made. Raw
 * text may run over several lines, so the readers get the line iterator by reference and move it
 * along.
 */
#include "tb-ui/res/SrcFile.h"
#include "tb-ui/res/Node.h"

#include "tbx_64/appmsg.h"

#include <cstring>

namespace tbui::res {

namespace {

// Bytes 0x01..0x20 and 0x80..0xFF separate tokens; a NUL ends the text.
bool isBlank(char c)
{
    return c != 0 && static_cast<signed char>(c) <= 32;
}

bool isStrDelimiter(char c)
{
    return c == 0 || isBlank(c) || std::strchr("{}:()", c);
}

bool isParDelimiter(char c)
{
    return c == 0 || isBlank(c) || c == ',' || c == ')';
}

bool rawStarts(const char* p)
{
    return std::strncmp(p, "!<[[", 4) == 0;
}

} // namespace

bool SrcLine::isEmpty() const
{
    for (char c : text)
        if (!isBlank(c))
            return false;
    return true;
}

bool SrcLine::isComment() const
{
    // Only a '#' that comes first on the line makes a comment; in "color: #ffffff" it is part of
    // the value.
    return *SrcFile::clearSpaces(text.c_str()) == '#';
}

const char* SrcFile::clearSpaces(const char* pos)
{
    while (isBlank(*pos))
        ++pos;
    return pos;
}

bool SrcFile::Process(Node* root, std::vector<uint8_t>& text)
{
    if (!ExtractLines(text))
        return false;
    return Process(root);
}

// A line is stored when its break is met, so the text has to end with one; CallResSourceChange
// appends a '\n' for this. The result is false only for empty text.
bool SrcFile::ExtractLines(std::vector<uint8_t>& text)
{
    lines.clear();
    if (text.empty())
        return false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t b = text[i];
        if (b != 13 && b != 10)
            continue;
        SrcLine l;
        l.number = static_cast<int>(lines.size());
        l.text.assign(reinterpret_cast<const char*>(text.data()) + start, i - start);
        lines.push_back(std::move(l));
        // A CR LF or LF CR pair is one break, while two equal bytes are two: "a\r\n\r\nb\n" gives
        // "a", "" and "b".
        if (i + 1 < text.size() && text[i + 1] == (b == 13 ? 10 : 13))
            ++i;
        start = i + 1;
    }
    return true;
}

// Text that does not open with the raw mark returns pos untouched. Otherwise the result may point
// into a later line's text, with line moved there; null means the lines ran out before "]]>", and
// line then equals end, so the caller must stop at once.
const char* SrcFile::processRawText(std::string& out, const char* pos, LineIt& line, const LineIt& end, Node*)
{
    if (!pos || !rawStarts(pos))
        return pos;
    out.clear();
    const char* start = pos + 4;
    for (;;) {
        if (line == end)
            return nullptr;
        if (const char* close = std::strstr(start, "]]>")) {
            out.append(start, close);
            return close + 3;
        }
        out.append(start);
        out.append("\r\n");
        ++line;
        if (line != end)
            start = line->text.c_str();
    }
}

const char* SrcFile::readStr(std::string& out, const char* pos, LineIt& line, const LineIt& end, Node* block)
{
    out.clear();
    const char* p = clearSpaces(pos);
    if (rawStarts(p))
        return processRawText(out, p, line, end, block);
    if (*p == '"') {
        const char* close = std::strchr(p + 1, '"');
        if (!close) {
            // Without a closing quote the rest of the line is the token, opening quote included.
            out.assign(p);
            return p + std::strlen(p);
        }
        out.assign(p + 1, close);
        p = close + 1;
        while (!isStrDelimiter(*p))
            ++p;
        return clearSpaces(p);
    }
    const char* s = p;
    while (!isStrDelimiter(*p))
        ++p;
    out.assign(s, p);
    return clearSpaces(p);
}

const char* SrcFile::readPar(std::string& out, const char* pos, LineIt& line, const LineIt& end, Node* block)
{
    out.clear();
    const char* p = clearSpaces(pos);
    if (rawStarts(p)) {
        p = processRawText(out, p, line, end, block);
        return p ? clearSpaces(p) : nullptr;
    }
    if (*p == '"') {
        const char* s = ++p;
        while (*p && *p != '"')
            ++p;
        out.assign(s, p);
        // What stands between the closing quote and the next ',' or ')' is dropped.
        while (*p && *p != ',' && *p != ')')
            ++p;
        return clearSpaces(p);
    }
    const char* s = p;
    while (!isParDelimiter(*p))
        ++p;
    out.assign(s, p);
    return clearSpaces(p);
}

bool SrcFile::error(SrcLine& line, std::string message)
{
    appmsg("[ERROR] Line %d / %s", line.number + 1, message.c_str());
    return false;
}

bool SrcFile::Process(Node* root)
{
    if (!root)
        return false;
    Node* block = root;
    bool keyPending = false, listOpen = false, ok = true;
    std::string token, key, funcName;
    tb::util::StrPar params;
    const LineIt end = lines.end();

    // The iterator may have moved while the token was read, so the node gets the line on which its
    // value ended.
    auto make = [&](const std::string& name, LineIt& at) { return block->add(new Node(name, &*at)); };

    for (LineIt it = lines.begin(); it != end; ++it) {
        // Later lines of a raw text do not come to this test, as processRawText has moved the
        // iterator past them; a '#' line there stays text.
        if (it->isEmpty() || it->isComment())
            continue;
        const char* pos = it->text.c_str();
        while (*pos) {
            pos = clearSpaces(pos);
            // Trailing blanks end the line like its end does: a key whose
            // colon is followed by blanks still takes its value from the
            // next line.
            if (!*pos)
                break;
            if (listOpen) {
                pos = readPar(token, pos, it, end, block);
                if (!pos)
                    return block->error("STOP.   Error reading parameters for %s", funcName.c_str());
                if (*pos)
                    params.items.push_back(token);
                if (*pos == ')') {
                    make(key, it)->setFunc(funcName, params);
                    listOpen = keyPending = false;
                    ++pos;
                }
            } else {
                pos = readStr(token, pos, it, end, block);
                if (!pos)
                    return block->error_string("STOP.   Error reading string");
                char c = *pos;
                if (c == '(') {
                    params.items.clear();
                    params.first = 0;
                    funcName = token;
                    listOpen = true;
                    ++pos;
                    // In "f(,a)" the switch below steps over this comma, so the empty first
                    // parameter is stored here, giving "" and "a".
                    if (*pos == ',')
                        params.items.emplace_back();
                } else if (keyPending) {
                    // A key directly before '}' gets an empty value here, before the switch closes
                    // the block.
                    make(key, it)->setValue(token);
                    keyPending = false;
                } else if (c == '{') {
                    block = make(token, it);
                    ++pos;
                } else if (!token.empty() && c != ':') {
                    make(token, it);
                }
            }
            switch (*pos) {
            case '}':
                if (block == root)
                    return block->error_string("Too many closing brackets");
                block = block->getParent();
                keyPending = listOpen = false;
                ++pos;
                break;
            case ':':
                key = token;
                keyPending = true;
                ++pos;
                break;
            case ',':
                ++pos;
                break;
            case ')':
                if (listOpen)
                    break;  // the empty list's own ')', read next round
                // Outside a parameter list a ')' belongs to nothing; stepping
                // past it keeps the parse moving.
                ok = block->error_string("Unexpected ')'") && ok;
                ++pos;
                break;
            default:
                break;
            }
        }
    }
    if (block != root)
        return block->error_string("Closing bracket missing");
    return ok;
}

} // namespace tbui::res
