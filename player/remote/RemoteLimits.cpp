#include "remote/RemoteLimits.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace orx {

namespace {

// A walk with a stack of its own: a body of a million nested arrays must
// not take the thread's stack with it.
bool textsFit(const nlohmann::json& body)
{
    std::vector<const nlohmann::json*> pending{&body};
    while (!pending.empty()) {
        const nlohmann::json& value = *pending.back();
        pending.pop_back();
        if (value.is_string()) {
            if (value.get_ref<const std::string&>().size() > kMaxRemoteText)
                return false;
        } else if (value.is_object()) {
            for (const auto& [key, member] : value.items()) {
                if (key.size() > kMaxRemoteText)
                    return false;
                pending.push_back(&member);
            }
        } else if (value.is_array()) {
            for (const auto& member : value)
                pending.push_back(&member);
        }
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
