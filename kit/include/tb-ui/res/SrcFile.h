// The style-source language: lines of a text into a tree of resource nodes.
#pragma once
#include "tb-ui/api.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tbui::res {

class Node;

struct TBUI_API SrcLine {
    int number = 0;    // 0-based, blank and comment lines counted
    std::string text;  // without the line-break bytes

    bool isEmpty() const;
    bool isComment() const;
};

class TBUI_API SrcFile {
public:
    using LineIt = std::vector<SrcLine>::iterator;

    // Lines of `text`, then the statements into `root`; false when the text
    // is empty, the root is null or any error was recorded.
    bool Process(Node* root, std::vector<uint8_t>& text);
    // A raw block (!<[[ ... ]]>) at `pos` into `out`; `pos` unchanged when
    // none starts there, null when it has no end.
    const char* processRawText(std::string& out, const char* pos, LineIt& line, const LineIt& end, Node* block);
    static const char* clearSpaces(const char* pos);

    std::vector<SrcLine> lines;

private:
    bool ExtractLines(std::vector<uint8_t>& text);
    bool Process(Node* root);
    const char* readStr(std::string& out, const char* pos, LineIt& line, const LineIt& end, Node* block);
    const char* readPar(std::string& out, const char* pos, LineIt& line, const LineIt& end, Node* block);
    bool error(SrcLine& line, std::string message);
};

} // namespace tbui::res
