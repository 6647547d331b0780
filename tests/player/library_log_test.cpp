// What the libraries say reaches the player's log: the kit's application
// log (the GL library's reports of a shader the driver refuses) and the X
// and GLX errors, which would otherwise go to a standard error that an
// operator's machine keeps nowhere.
#include "PlayerProcess.h"

#include <algorithm>

namespace {

using namespace playertest;

class LibraryLines : public PlayerProcess {
protected:
    // Starts the player on a driver that offers what the overrides say, as
    // an operator's older machine may, and waits for a log line that
    // starts with each of `wanted`.
    void expectLogged(const char* glVersion, const char* glslVersion, const std::vector<std::string>& wanted)
    {
        plat_test::ScopedEnv gl("MESA_GL_VERSION_OVERRIDE", glVersion);
        plat_test::ScopedEnv glsl("MESA_GLSL_VERSION_OVERRIDE", glslVersion);
        ASSERT_NE(start({"-w", "0"}), 0);
        const auto logged = [&](const std::string& prefix) {
            const std::vector<std::string> lines = log();
            return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
        };
        for (const std::string& line : wanted)
            EXPECT_TRUE(waitFor([&] { return logged(line); })) << line;
    }
};

TEST_F(LibraryLines, AShaderTheDriverRefusesIsReportedInTheLog)
{
    // A media kind's shaders ask for GLSL 4.30; this driver stops at 3.30.
    expectLogged("4.5", "330", {"[ERROR] Program::Link: (2)", "^:O     (  1) ", "[ERROR] Link failed"});
}

TEST_F(LibraryLines, AContextTheDriverRefusesIsReportedInTheLog)
{
    expectLogged(nullptr, "120", {"[ERROR] X error: ", "[ERROR] glXCreateContextAttribsARB: no 4.5 core context",
                                  "[ERROR] Engine : mainWorker() / Cannot create context"});
}

} // namespace
