// A browser names the page's site in Origin (and in Referer, and says how
// it relates to the target in Sec-Fetch-Site) and the address it reached
// in Host; scripts and controllers send none of these and are let through.
#include "SiteCheck.h"

#include "orx/net/Socket.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace orx::net::http {

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The host of a Host header value, without its port.
std::string hostName(const std::string& host)
{
    if (!host.empty() && host[0] == '[')
        return lowerCase(host.substr(0, host.find(']') + 1));
    return lowerCase(host.substr(0, host.rfind(':')));
}

bool isLoopbackText(const std::string& name)
{
    if (name == "localhost" || name == "localhost." || name == "[::1]")
        return true;
    // A dotted 127.x.y.z, nothing else: no name lookup for a peer's text.
    if (name.compare(0, 4, "127.") != 0)
        return false;
    int dots = 0;
    int digits = 0;
    for (size_t i = 4; i < name.size(); ++i) {
        if (name[i] == '.') {
            if (digits == 0 || ++dots > 2)
                return false;
            digits = 0;
        } else if (!std::isdigit(static_cast<unsigned char>(name[i])) || ++digits > 3) {
            return false;
        }
    }
    return dots == 2 && digits > 0;
}

// The origin of this server's pages as the browser reached them; empty
// without a Host.
std::string ownOrigin(const Conn& conn)
{
    const std::string host = conn.header("Host");
    return host.empty() ? std::string() : "http://" + lowerCase(host);
}

// A Referer is the whole address of the page: our origin, then its path.
bool foreignReferer(const Conn& conn)
{
    const std::string referer = lowerCase(conn.header("Referer"));
    if (referer.empty())
        return false;
    const std::string own = ownOrigin(conn);
    if (own.empty() || referer.compare(0, own.size(), own) != 0)
        return true;
    return referer.size() > own.size() && referer[own.size()] != '/';
}

bool fetchedFromAnotherSite(const Conn& conn)
{
    const std::string site = lowerCase(conn.header("Sec-Fetch-Site"));
    return site == "cross-site" || site == "same-site";
}

} // namespace

bool hostIsOurs(const Conn& conn)
{
    const std::string host = conn.header("Host");
    const uint32_t local = conn.socket ? conn.socket->local.addr : 0;
    if (host.empty() || (local >> 24) != 127)
        return true;
    const std::string name = hostName(host);
    return isLoopbackText(name) || name == ipText(local);
}

bool foreignOrigin(const Conn& conn)
{
    const std::string origin = conn.header("Origin");
    if (origin.empty())
        return false;
    const std::string own = ownOrigin(conn);
    return own.empty() || lowerCase(origin) != own;
}

bool isUpgrade(const Conn& conn)
{
    return !conn.header("Sec-WebSocket-Key").empty() ||
           lowerCase(conn.header("Upgrade")).find("websocket") != std::string::npos;
}

bool Conn::fromAnotherSite() const
{
    return fetchedFromAnotherSite(*this) || foreignOrigin(*this) || foreignReferer(*this);
}

} // namespace orx::net::http
