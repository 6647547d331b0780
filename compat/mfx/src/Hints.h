// "name=value" pairs in a properties or hints text, separated by spaces,
// ';' or ','.
#pragma once

#include <cstring>
#include <string>

namespace mfx {

inline bool hasPair(const char* text, const char* name, const char* value)
{
    if (!text)
        return false;
    std::string pair = std::string(name) + "=" + value;
    std::string all = text;
    for (size_t at = all.find(pair); at != std::string::npos; at = all.find(pair, at + 1)) {
        bool startOk = at == 0 || std::strchr(" ;,", all[at - 1]);
        size_t end = at + pair.size();
        bool endOk = end == all.size() || std::strchr(" ;,", all[end]);
        if (startOk && endOk)
            return true;
    }
    return false;
}

} // namespace mfx
