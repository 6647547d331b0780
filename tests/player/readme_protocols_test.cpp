// The README's tables of the TCP line protocol and of OSC, checked against
// the real player: each documented line is sent and its reply matched with
// the table, each OSC address is sent and the status bundle compared with
// what the table says follows. The tables are read from the README itself,
// so a change on either side fails here.
#include "ControlDesk.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace playertest;

// The cells of the rows of the README table between "<!-- name: begin -->"
// and "<!-- name: end -->", without its head and rule; empty when missing.
std::vector<std::vector<std::string>> readmeTable(const std::string& name)
{
    const std::string readme = readFile(ORX_README);
    const size_t begin = readme.find("<!-- " + name + ": begin -->");
    const size_t end = readme.find("<!-- " + name + ": end -->");
    std::vector<std::vector<std::string>> rows;
    if (begin == std::string::npos || end == std::string::npos || end < begin)
        return rows;
    for (const std::string& line : splitLines(readme.substr(begin, end - begin))) {
        if (!line.starts_with("|") || line.starts_with("|---"))
            continue;
        std::vector<std::string> cells;
        for (size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
            std::string cell = line.substr(at, bar - at);
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    if (!rows.empty())
        rows.erase(rows.begin()); // the head
    return rows;
}

// The first `code` span of a cell; empty when it has none.
std::string code(const std::string& cell)
{
    const size_t open = cell.find('`');
    const size_t close = open == std::string::npos ? open : cell.find('`', open + 1);
    return close == std::string::npos ? std::string() : cell.substr(open + 1, close - open - 1);
}

// A documented reply as a pattern: each <field> stands for what the player
// puts there. A field the test does not know fails the match.
std::string replyPattern(const std::string& documented)
{
    static const std::map<std::string, std::string> fields = {
        {"version", "[0-9][^,]*"},     {"status", "(play|pause|stop)?"}, {"index", "-?[0-9]+"},
        {"frame", "-?[0-9]+"},         {"seconds", "-?[0-9]+\\.[0-9]{4}"}, {"fps", "[0-9]+\\.[0-9]{4}"},
        {"level", "[0-9]+\\.[0-9]{4}"},
    };
    std::string pattern;
    for (size_t at = 0; at < documented.size();) {
        const size_t open = documented.find('<', at);
        const size_t close = open == std::string::npos ? open : documented.find('>', open);
        for (size_t i = at; i < std::min(open, documented.size()); ++i) {
            if (std::string("\\^$.|?*+()[]{}").find(documented[i]) != std::string::npos)
                pattern += '\\';
            pattern += documented[i];
        }
        if (close == std::string::npos)
            break;
        const auto field = fields.find(documented.substr(open + 1, close - open - 1));
        pattern += field == fields.end() ? "UNKNOWN FIELD " + documented.substr(open, close - open + 1) : field->second;
        at = close + 1;
    }
    return pattern;
}

class ReadmeProtocols : public Control {
protected:
    // The five lines of one status bundle, from its first message on.
    std::vector<std::string> statusBundle() const
    {
        const auto dump = nettest::run({"sh", "-c", "oscdump -L " + std::to_string(oscOutPort) + " | head -n 10"});
        const std::vector<std::string> lines = splitLines(dump.output);
        for (size_t i = 0; i + 5 <= lines.size(); ++i)
            if (lines[i].find("/show/cueindex ") != std::string::npos)
                return {lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i) + 5};
        return {};
    }
    bool statusIs(const std::string& value) const
    {
        return waitFor([&] {
            const std::vector<std::string> b = statusBundle();
            return b.size() == 5 && b[4].ends_with("/show/status i " + value);
        }, 15);
    }
};

} // namespace

TEST_F(ReadmeProtocols, EachTcpLineGetsTheDocumentedReply)
{
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    addStill("red.png", "red");
    const auto rows = readmeTable("tcp-commands");
    ASSERT_GE(rows.size(), 10u);
    std::set<std::string> documented;
    nettest::Client desk(tcpPort);
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 3u);
        const std::string line = code(row[0]);
        SCOPED_TRACE(line);
        documented.insert(line.substr(0, line.find(' ', line.starts_with("get ") || line.starts_with("set ") ? 4 : 0)));
        ASSERT_TRUE(desk.send(line + "\r"));
        if (row[1] == "(none)") {
            nettest::Client::End end;
            EXPECT_EQ(desk.readAll(5000, &end), "");
            EXPECT_EQ(end, nettest::Client::End::Closed);
            continue;
        }
        const std::string reply = desk.readLine();
        EXPECT_TRUE(std::regex_match(reply, std::regex(replyPattern(code(row[1])) + "\r\n"))) << reply;
    }
    // The whole command set is in the table.
    for (const char* command : {"hello", "ver", "play", "stop", "pause", "seek", "get cue", "get vol", "set vol", "quit"})
        EXPECT_TRUE(documented.contains(command)) << command;
}

TEST_F(ReadmeProtocols, EachOscAddressLeadsToTheDocumentedStatus)
{
    ASSERT_EQ(curl("POST", "playlist/add").status, 200);
    addStill("red.png", "red");
    const auto status = readmeTable("osc-status");
    ASSERT_EQ(status.size(), 5u);
    const std::vector<std::string> bundle = statusBundle();
    ASSERT_EQ(bundle.size(), 5u);
    for (size_t i = 0; i < status.size(); ++i)
        EXPECT_NE(bundle[i].find("/show" + code(status[i][0]) + " " + code(status[i][1]) + " "), std::string::npos)
            << bundle[i];

    const auto input = readmeTable("osc-input");
    ASSERT_GE(input.size(), 3u);
    for (const auto& row : input) {
        ASSERT_GE(row.size(), 4u);
        SCOPED_TRACE(row[0]);
        std::vector<std::string> message{"/show" + code(row[0])};
        const std::string args = code(row[1]);
        if (!args.empty()) {
            message.push_back(args.substr(0, args.find(' ')));
            message.push_back(args.substr(args.find(' ') + 1));
        }
        oscsend(message);
        EXPECT_TRUE(statusIs(row[3]));
    }
}
