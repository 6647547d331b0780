// Ports and the nginx yardstick, for the benchmarks that run servers.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// A loopback port nothing listens on now (the system's choice); 0 when
// none could be had.
inline int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

// True once something listens on the loopback port.
inline bool taken(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return !free;
}

// One server of an nginx configuration: `dir`/`root` on the loopback port,
// connections kept alive or closed after each reply.
struct NginxSite {
    int port = 0;
    std::string root;
    bool keepAlive = false;
};

// An nginx configuration from `dir` serving each site, its files typed by
// `types` (an nginx directive).
inline std::string nginxConfig(const std::filesystem::path& dir, const std::vector<NginxSite>& sites,
                               const std::string& types)
{
    const std::string d = dir.string();
    std::string servers;
    for (const NginxSite& s : sites)
        servers += "  server { listen 127.0.0.1:" + std::to_string(s.port) + "; root " + d + "/" + s.root +
                   "; keepalive_timeout " + std::string(s.keepAlive ? "65" : "0") + "; }\n";
    return "worker_processes 2;\n"
           "daemon off;\n"
           "pid " + d + "/nginx.pid;\n"
           "error_log " + d + "/error.log;\n"
           "events { worker_connections 1024; }\n"
           "http {\n"
           "  access_log off;\n"
           "  client_body_temp_path " + d + "/tmp;\n"
           "  proxy_temp_path " + d + "/tmp;\n"
           "  fastcgi_temp_path " + d + "/tmp;\n"
           "  uwsgi_temp_path " + d + "/tmp;\n"
           "  scgi_temp_path " + d + "/tmp;\n"
           "  " + types + "\n" + servers +
           "}\n";
}

inline std::string nginxConfig(const std::filesystem::path& dir, int port, const std::string& root, bool keepAlive,
                               const std::string& types)
{
    return nginxConfig(dir, {NginxSite{port, root, keepAlive}}, types);
}

} // namespace bench
