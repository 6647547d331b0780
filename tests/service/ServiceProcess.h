// The real watchdog service (and the player it starts) under the X server,
// started the way a user starts it: HOME in a temporary folder, so that its
// data folder is fresh. Every service and player a test starts is ended
// when the test ends.
#pragma once
#include "LoopbackClient.h"
#include "PlayerProcess.h"

#include <dirent.h>

#include <algorithm>

namespace servicetest {

using namespace playertest;

inline constexpr char kRule[] = "-----------------------------------------------------------------------";
inline constexpr char kPlayerEnd[] = "------------------------------- [ END ] -------------------------------";

// The processes whose image is `image`, whatever their state but zombies.
inline std::vector<plat::Pid> processesOf(const std::string& image)
{
    std::vector<plat::Pid> out;
    DIR* proc = opendir("/proc");
    if (!proc)
        return out;
    while (dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid > 0 && plat::imageName(pid) == image)
            out.push_back(pid);
    }
    closedir(proc);
    return out;
}

// The body of a whole HTTP reply.
inline std::string bodyOf(const std::string& reply)
{
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

class ServiceProcess : public PlayerProcess {
protected:
    void SetUp() override
    {
        PlayerProcess::SetUp();
        if (IsSkipped())
            return;
        if (plat::findProcess("Orvanta_Service"))
            GTEST_SKIP() << "a service already runs on this machine";
    }

    void TearDown() override
    {
        // A service ends the player it started as it goes.
        for (plat::Pid pid : services)
            end(pid);
        for (plat::Pid pid : processesOf("Orvanta_Service"))
            end(pid);
        PlayerProcess::TearDown();
    }

    static std::string serviceProgram() { return plat::programFolder() + "/Orvanta_Service"; }

    // config.xml with the player and the service on ports of their own;
    // `extra` goes inside the root element.
    void writeServiceConfig(const std::string& extra = "")
    {
        port = freePort();
        do
            servicePort = freePort();
        while (servicePort == port);
        writeFile(data / "config.xml",
                  "<orx>" + extra + "<http_server><addr ip=\"127.0.0.1\" orvanta_port=\"" + std::to_string(port) +
                      "\" service_port=\"" + std::to_string(servicePort) + "\"/></http_server></orx>");
    }
    static std::string autostart(int delaySeconds)
    {
        return "<startup><autostart>1</autostart><autostart-delay>" + std::to_string(delaySeconds) +
               "</autostart-delay></startup>";
    }

    // Starts the service with its output (and the player's, which it
    // starts) in service.out.
    plat::Pid startService(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv{"/bin/sh", "-c", "out=$1; shift; exec \"$0\" \"$@\" >>\"$out\" 2>&1",
                                      serviceProgram(), home / "service.out"};
        argv.insert(argv.end(), args.begin(), args.end());
        const plat::Pid pid = plat::spawn(argv);
        if (pid)
            services.push_back(pid);
        return pid;
    }

    std::vector<std::string> serviceLog() const { return logLines(readFile(data / "orvanta_service.log")); }
    bool serviceLogged(const std::string& line) const
    {
        const std::vector<std::string> lines = serviceLog();
        return indexOf(lines, line) < lines.size();
    }
    // The main loop runs: the tray icon and the listeners are there.
    bool serviceReady() const
    {
        return waitFor([this] { return serviceLogged("START WM..."); }, 60);
    }
    std::string serviceOut() const { return readFile(home / "service.out"); }

    // A running player. A process of the player's image started by a
    // player is not one: the leak checker of a sanitizer build ends the
    // player by cloning a helper of that image, which lives a moment (gone
    // as it is looked at, its parent reads as none). Nor is one still on
    // its way into the image, its command line not yet there.
    // `starter`, when given: only a player that process started. The leak
    // checker's helper of an ending player outlives it for a moment, taken
    // in by the namespace's first process, never by the starter.
    static plat::Pid playerPid(plat::Pid starter = 0)
    {
        for (plat::Pid pid : processesOf("Orvanta")) {
            const plat::Pid parent = parentOf(pid);
            if (parent != 0 && plat::imageName(parent) != "Orvanta" && !commandLine(pid).empty() &&
                (starter == 0 || parent == starter))
                return pid;
        }
        return 0;
    }
    static plat::Pid parentOf(plat::Pid pid)
    {
        // "pid (comm) state ppid ...": the name may hold spaces and brackets.
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos ? 0 : std::atoi(stat.c_str() + close + 3);
    }
    static std::string commandLine(plat::Pid pid)
    {
        return readFile("/proc/" + std::to_string(pid) + "/cmdline");
    }

    // A scripted click on the service's tray icon; true once it was sent.
    static bool trayClick(plat::Pid service, uint32_t command)
    {
        int code = -1;
        plat::spawn({plat::programFolder() + "/orx_tray_click", "--pid", std::to_string(service), "right",
                     std::to_string(command)},
                    plat_test::spawnOptions({}, &code));
        return code == 0;
    }

    // The whole reply of the service to a request, through the curl command
    // line, headers included; empty when there was none.
    std::string serviceCurl(const std::string& method, const std::string& path, const std::string& body = "",
                            int* curlCode = nullptr) const
    {
        const std::string out = (fs::path(home.str()) / "service.reply").string();
        fs::remove(out);
        std::vector<std::string> argv{"curl", "-s", "-i", "-m", "30", "-o", out, "-X", method};
        if (!body.empty())
            argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
        argv.push_back("http://127.0.0.1:" + std::to_string(servicePort) + "/" + path);
        int code = -1;
        plat::spawn(argv, plat_test::spawnOptions({}, &code));
        if (curlCode)
            *curlCode = code;
        return readFile(out);
    }

    int servicePort = 0;
    std::vector<plat::Pid> services;
};

// The service's status stream, read as a browser reads it.
class StatusStream {
public:
    explicit StatusStream(int port, const std::string& source = "127.0.0.1") : client(port, source)
    {
        ok = client.send("GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n") &&
             client.readHead().starts_with("HTTP/1.1 101 ");
    }

    // The next text frame's payload; empty when the stream ended.
    std::string next() { return nextOf(1); }
    // The payload of the close frame that ends the stream; empty when it
    // ended without one.
    std::string closing() { return nextOf(8); }

    // The next payload of a frame of `opcode`, skipping others.
    std::string nextOf(int opcode)
    {
        for (;;) {
            const std::string head = client.readExactly(2);
            if (head.size() != 2)
                return {};
            uint64_t length = static_cast<uint8_t>(head[1]) & 0x7F;
            if (length >= 126) {
                const std::string ext = client.readExactly(length == 126 ? 2 : 8);
                length = 0;
                for (char c : ext)
                    length = (length << 8) | static_cast<uint8_t>(c);
            }
            const std::string payload = client.readExactly(length);
            if (payload.size() != length)
                return {};
            if ((static_cast<uint8_t>(head[0]) & 0x0F) == opcode)
                return payload;
        }
    }
    // Reads until a frame says whether the player is `online`; false when
    // the stream ends or `seconds` pass first.
    bool until(bool online, double seconds = 30)
    {
        const std::string wanted = online ? kOnline : kOffline;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const std::string frame = next();
            if (frame.empty())
                return false;
            if (frame == wanted)
                return true;
        }
        return false;
    }

    static constexpr char kOnline[] = R"({"status_orvanta":"online","status_service":"online"})";
    static constexpr char kOffline[] = R"({"status_orvanta":"offline","status_service":"online"})";

    nettest::Client client;
    bool ok = false;
};

} // namespace servicetest
