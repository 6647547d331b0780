#include "remote/RemoteLimits.h"

#include <nlohmann/json.hpp>

namespace orx {

namespace {

// Depth is bounded by the parser's own nesting; a request body is small.
bool textsFit(const nlohmann::json& value)
{
    if (value.is_string())
        return value.get_ref<const std::string&>().size() <= kMaxRemoteText;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            if (key.size() > kMaxRemoteText || !textsFit(member))
                return false;
    } else if (value.is_array()) {
        for (const auto& member : value)
            if (!textsFit(member))
                return false;
    }
    return true;
}

} // namespace

int remoteBodyRefusal(const std::string& body)
{
    if (body.size() > kMaxRemoteBody)
        return 413;
    const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded())
        return 0;
    return textsFit(value) ? 0 : 400;
}

} // namespace orx
