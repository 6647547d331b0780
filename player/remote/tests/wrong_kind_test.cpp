// Every key every route reads, given a value of each JSON kind it does not
// take (and a number text, a text that is no plain decimal number): the
// route answers 400 and the show, the configuration, the custom targets and
// their files stay as they were.
#include "RemoteFixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace remotetest {
namespace {

using nlohmann::json;

// A Decimal is a text the show reads as a number: it refuses what is no
// text and each text that is not wholly a plain decimal number; a
// DecimalText only the texts. A number beyond what a float holds is none
// either: the status would print it as null.
enum class Takes { Text, Number, Integer, Bool, Object, Position, Decimal, DecimalText };

// The values of the kinds a key of `takes` refuses.
std::vector<json> wrongValues(Takes takes)
{
    // The text is "12" on purpose: where a row takes a number, it must be refused for being a
    // text, not for what it says.
    const json text = "12", integer = 12, real = 1.5, boolean = true, null = nullptr, array = json::array({1}),
               object = {{"a", 1}};
    switch (takes) {
    case Takes::Text: return {integer, real, boolean, null, array, object};
    case Takes::Number: return {text, boolean, null, array, object};
    // 1.5 and true are left out here, so these rows make no claim about how an integer key treats
    // them.
    case Takes::Integer: return {text, null, array, object};
    case Takes::Bool: return {text, "true", integer, null, array, object};
    case Takes::Object: return {text, integer, boolean, null, array};
    // A position may come as a text or as a number, so neither kind is listed as wrong.
    case Takes::Position: return {boolean, null, array, object};
    case Takes::Decimal:
        // The texts cover blanks on either side, trailing letters, hex and a lone sign. "1e39"
        // still fits a double but lies beyond the largest float, about 3.4e38, while "1e999" is
        // too large for both.
        return {integer, real,  boolean, null,    array,   object, "abc",  "5x",
                " 5",    "5 ",  "0x40",  "nan",   "1e999", "-",    "1e39", "-1e300"};
    case Takes::DecimalText: return {"abc", "5x", " 5", "5 ", "0x40", "nan", "1e999", "-", "1e39", "-1e300"};
    }
    return {};
}

// A file that cannot be opened reads as the empty string, so one that is absent both before and
// after a request compares equal, and one that a refused request creates with content shows up as
// a difference.
std::string fileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// SetUp builds a show with one known cue, one target and the files that go with them. state() then
// folds what the routes could change into one string, so that a test needs a single comparison
// after a request.
class WrongKinds : public RemoteTest {
protected:
    void SetUp() override
    {
        ASSERT_GT(startOnFreePort(), 0);
        {
            const orx::ShowLock lk(engine.showState());
            // The cue goes into the playlist at index 0, which the routes address as "playlist/1".
            // Its uid and JSON are copied out while the lock is held, and the pointer is not used
            // after that.
            orx::PlayListItem* cue = lk.project().playlists.at(0)->addJump("", true, -1);
            cue->label = "first";
            uid = cue->uid;
            cue->toJSON(cueJson);
            // The folder has to be set before add and SaveAll: add builds the set's path from it,
            // and SaveAll refuses to run without one.
            lk.customTargets().folder = folder.path() / "targets";
            orx::CTarget target;
            target.name = "wall";
            target.w = 640;
            target.h = 480;
            // The target has no setName, so add files it under "wall.ect" and its full name
            // becomes "wall.ect/wall", the name the rows below refer to.
            ASSERT_TRUE(lk.customTargets().add(target));
            ASSERT_TRUE(lk.customTargets().SaveAll());
        }
        // Puts a project file on disk, so that state() has its bytes to compare as well as the
        // project in memory.
        ASSERT_TRUE(engine.saveProject());
        // The configuration file as the routes would write it.
        ASSERT_EQ(nettest::statusOf(post("sys/config/misc", R"({"launch_ui":0})")), 200);
    }

    // What a refused request must leave as it was.
    std::string state()
    {
        json j;
        // The paths are copied under the lock, and the files are read once it has been released.
        std::filesystem::path projectFile, configFile;
        {
            const orx::ShowLock lk(engine.showState());
            lk.project().toJSON(j["project"], true);
            json config = json::object();
            lk.config().ToJson(config);
            j["config"] = config;
            j["selected"] = lk.cueSelUid();
            // Targets are listed in set order with their geometry, so an added, removed, renamed,
            // moved or resized one changes the string.
            for (const orx::CTargetSet& set : lk.customTargets())
                for (const orx::CTarget& t : set)
                    j["targets"].push_back({t.getFullName(), t.x, t.y, t.w, t.h});
            projectFile = lk.projectFilePath();
            configFile = lk.config().path;
        }
        j["level"] = engine.showState().masterAudioLevel();
        const orx::RunOptions& o = engine.runOptions();
        j["options"] = {o.syncPattern.load(), o.onScreenStats.load(), o.activeDisplay.load()};
        int posted = 0;
        // The callback counts the messages the drain hands over. A request that is answered with
        // 400 but still posts a message to the engine changes this count.
        engine.drainMsgRing([&](orx::EngineMsg&) { ++posted; });
        j["posted"] = posted;
        j["project.kdn"] = fileBytes(projectFile);
        j["config.xml"] = fileBytes(configFile);
        j["wall.ect"] = fileBytes(folder.path() / "targets" / "wall.ect");
        // File bytes need not be valid UTF-8, and dump throws on such strings by default; the
        // replace handler writes a substitute character instead.
        return j.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    std::string uid;
    json cueJson;
};

// Each row is a body the route would accept. The test swaps one key for each wrong value in turn,
// posts the result, and expects a 400 and an unchanged state().
TEST_F(WrongKinds, AValueOfAnotherKindIsRefusedAndChangesNothing)
{
    struct Row {
        std::string target;
        json body;     // a body the route would carry out
        std::string key; // a JSON pointer into it
        Takes takes;
    };
    const std::string wall = "$[custom_target]/wall.ect/wall";
    const json target = {{"path", wall}, {"name", "wall"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}};
    const json item = {{"cmd", "update"}, {"uid", uid}};
    // Builds a fresh cue update for each call from the shared cmd and uid, so that rows do not
    // share a body that could be altered.
    const auto update = [&](const char* action, const json& values) {
        json body = item;
        body["action"] = action;
        body["item"] = values;
        return body;
    };
    // A body with several keys appears once per key under test. The other keys keep good values,
    // so a 400 can be put down to the one that was replaced.
    std::vector<Row> rows = {
        {"playlist/1/cue", {{"cmd", "seek"}, {"cue_time", 2}}, "/cue_time", Takes::Number},
        {"playlist/1/cue", {{"cmd", "audio_level"}, {"audio_level", 50}}, "/audio_level", Takes::Number},
        {"playlist/1/cue", {{"cmd", "play"}, {"uid", uid}}, "/uid", Takes::Text},
        {"playlist/1/cue", {{"cmd", "select"}, {"uid", uid}}, "/uid", Takes::Text},
        {"playlist/1/update", {{"action", "name"}, {"name", "x"}}, "/action", Takes::Text},
        {"playlist/1/update", {{"action", "name"}, {"name", "x"}}, "/name", Takes::Text},
        {"playlist/1/update", {{"action", "audio_level"}, {"audio_level", "50"}}, "/audio_level", Takes::Decimal},
        {"playlist/1/update", {{"action", "target"}, {"target_name", "n"}, {"target_path", "p"}}, "/target_name",
         Takes::Text},
        {"playlist/1/update", {{"action", "target"}, {"target_name", "n"}, {"target_path", "p"}}, "/target_path",
         Takes::Text},
        {"playlist/1", {{"cmd", "add/media"}, {"filepath", ""}, {"ipos", "0"}}, "/filepath", Takes::Text},
        {"playlist/1", {{"cmd", "add/media"}, {"filepath", ""}, {"ipos", "0"}}, "/ipos", Takes::Position},
        {"playlist/1", {{"cmd", "add/pause"}, {"filepath", ""}, {"ipos", "0"}}, "/filepath", Takes::Text},
        {"playlist/1", {{"cmd", "add/pause"}, {"filepath", ""}, {"ipos", "0"}}, "/ipos", Takes::Position},
        {"playlist/1", {{"cmd", "add/jump"}, {"subtype", "cue"}, {"ipos", "0"}}, "/subtype", Takes::Text},
        {"playlist/1", {{"cmd", "add/jump"}, {"subtype", "cue"}, {"ipos", "0"}}, "/ipos", Takes::Position},
        {"playlist/1", {{"cmd", "remove"}, {"uid", uid}}, "/uid", Takes::Text},
        {"playlist/1", {{"cmd", "move"}, {"uid", uid}, {"newpos", "0"}}, "/uid", Takes::Text},
        {"playlist/1", {{"cmd", "move"}, {"uid", uid}, {"newpos", "0"}}, "/newpos", Takes::Position},
        {"playlist/1", update("label", {{"label", "x"}}), "/uid", Takes::Text},
        {"playlist/1", update("label", {{"label", "x"}}), "/action", Takes::Text},
        {"playlist/1", update("label", {{"label", "x"}}), "/item", Takes::Object},
        {"playlist/1", update("all", cueJson), "/item/label", Takes::Text},
        {"project/update", {{"action", "audio_level"}, {"audio_level", "50"}}, "/action", Takes::Text},
        {"project/update", {{"action", "audio_level"}, {"audio_level", "50"}}, "/audio_level", Takes::Decimal},
        {"project/update", {{"action", "target"}, {"target_name", "n"}, {"target_path", "p"}}, "/target_name",
         Takes::Text},
        {"project/update", {{"action", "target"}, {"target_name", "n"}, {"target_path", "p"}}, "/target_path",
         Takes::Text},
        {"project/save", {{"path", "other.kdn"}}, "/path", Takes::Text},
        {"project/load", {{"path", "project.kdn"}}, "/path", Takes::Text},
        {"project/folder/media/add", {{"folder", "/m"}}, "/folder", Takes::Text},
        {"project/folder/target/add", {{"folder", "/t"}}, "/folder", Takes::Text},
        {"project/folder/media/remove", {{"folder", "/m"}}, "/folder", Takes::Text},
        {"project/custom_target/remove", {{"path", wall}}, "/path", Takes::Text},
        {"sys/config/misc", {{"launch_ui", 1}}, "/launch_ui", Takes::Integer},
        {"sys/config/folder/media/add", {{"folder", "/m"}}, "/folder", Takes::Text},
        {"sys/delete/file", {{"path", "x.bin"}}, "/path", Takes::Text},
    };
    // The value "7" suits all four keys: it is a text for the labels and a plain decimal for
    // length and audio_level. The last two therefore also get the malformed number texts.
    for (const char* key : {"label", "next_label", "length", "audio_level"}) {
        const bool decimal = std::string(key) == "length" || std::string(key) == "audio_level";
        rows.push_back({"playlist/1", update(key, {{key, "7"}}), std::string("/item/") + key,
                        decimal ? Takes::Decimal : Takes::Text});
    }
    // A whole cue's read passes over an "opt" value that is no text.
    for (const char* key : {"length", "audio_level"})
        rows.push_back({"playlist/1", update("all", cueJson), std::string("/item/") + key, Takes::Decimal});
    // These keys sit one level deeper, under "opt", and get just the malformed texts, since other
    // kinds are passed over there and would not lead to a 400.
    for (const char* key : {"buffer_size", "fade_in", "fade_out"})
        rows.push_back({"playlist/1", update("all", cueJson), std::string("/item/opt/") + key, Takes::DecimalText});
    rows.push_back({"playlist/1", update("loop", {{"loop", true}}), "/item/loop", Takes::Bool});
    // The "opt" action takes the same settings directly under "item". Here the wrong kinds are
    // refused too, hence Decimal rather than DecimalText.
    const json options = {{"buffer_size", "4"}, {"fade_type", "linear"}, {"fade_in", "1"}, {"fade_out", "1"}};
    for (const auto& [key, value] : options.items())
        rows.push_back({"playlist/1", update("opt", options), "/item/" + key,
                        key == "fade_type" ? Takes::Text : Takes::Decimal});
    // Gives target_name and target_path for the first action, audio_name and audio_path for the
    // second.
    for (const char* action : {"target", "audio"}) {
        const std::string a = action;
        const json values = {{a + "_name", "n"}, {a + "_path", "p"}};
        for (const auto& [key, value] : values.items())
            rows.push_back({"playlist/1", update(action, values), "/item/" + key, Takes::Text});
    }
    // Both routes get the same complete target body, so a wrong w, for instance, arrives together
    // with a good name, x, y and h, none of which may be applied.
    for (const char* route : {"project/custom_target/add", "project/custom_target/update"}) {
        for (const char* key : {"name", "x", "y", "w", "h"})
            rows.push_back({route, target, std::string("/") + key,
                            std::string(key) == "name" ? Takes::Text : Takes::Integer});
    }
    // The path picks the target to change, so it has a row for update alone, although the add body
    // carries it as well.
    rows.push_back({"project/custom_target/update", target, "/path", Takes::Text});
    for (const char* key : {"sync_pattern", "on_screen_stats", "active_display"})
        rows.push_back({"sys/options", {{key, true}}, std::string("/") + key, Takes::Bool});
    rows.push_back({"sys/config/audio", {{"adapter", "x"}}, "/adapter", Takes::Text});
    rows.push_back({"sys/config/audio", {{"level", "50"}}, "/level", Takes::Decimal});
    for (const char* key : {"clock", "fade_type"})
        rows.push_back({"sys/config/video", {{key, "x"}}, std::string("/") + key, Takes::Text});
    for (const char* key : {"buffer_size", "fade_in", "fade_out"})
        rows.push_back({"sys/config/video", {{key, "4"}}, std::string("/") + key, Takes::Decimal});
    for (const char* key : {"project", "playlist", "cue"})
        rows.push_back({"sys/config/startup", {{key, "x"}}, std::string("/") + key, Takes::Text});
    for (const char* key : {"fullscreen", "autostart", "autostart-delay"})
        rows.push_back({"sys/config/startup", {{key, 1}}, std::string("/") + key, Takes::Integer});
    // The three channels are sent together with one of them wrong: a route that stored r before it
    // looked at g would fail the state comparison.
    for (const char* key : {"r", "g", "b"})
        rows.push_back({"sys/config/back_color", {{"r", 1}, {"g", 2}, {"b", 3}}, std::string("/") + key,
                        Takes::Integer});

    // Taken once and used for the whole table, because no request below may change anything. If
    // one does, the rows after it can fail too, so the first failure is the one to look at.
    const std::string before = state();
    for (const Row& row : rows) {
        for (const json& value : wrongValues(row.takes)) {
            json body = row.body;
            // The pointer reaches into nested objects, as in "/item/opt/fade_in", and adds the key
            // if the body lacks it. The body is a new copy for each value, so earlier replacements
            // do not pile up.
            body[json::json_pointer(row.key)] = value;
            const std::string sent = body.dump();
            EXPECT_EQ(nettest::statusOf(post(row.target, sent)), 400) << row.target << " " << sent;
            EXPECT_EQ(state(), before) << row.target << " " << sent;
        }
    }
}

// Covers bodies that are wrong as a whole, before any key is looked at.
TEST_F(WrongKinds, AnEditWhoseBodyIsNoJsonObjectIsRefused)
{
    const std::string before = state();
    for (const char* target : {"playlist/1/update", "project/update", "sys/options", "sys/config/audio",
                               "sys/config/startup", "sys/config/back_color"}) {
        // The first body is no JSON at all; the other two are valid JSON, an array and a string,
        // but have no keys to read.
        for (const char* body : {"name=x", "[1]", "\"x\""}) {
            EXPECT_EQ(nettest::statusOf(post(target, body)), 400) << target << " " << body;
            EXPECT_EQ(state(), before) << target << " " << body;
        }
    }
}

// Where the routes take a number for a position, a JSON number is read as
// the text of its digits would be; a numeric text is no number elsewhere.
TEST_F(WrongKinds, PositionsTakeTextsAndNumbersAlike)
{
    {
        // A second cue makes both 0 and 1 valid places to move to.
        const orx::ShowLock lk(engine.showState());
        lk.project().playlists.at(0)->addJump("", true, -1);
    }
    // The number 1 moves the cue to index 1, then the text "0" brings it back to index 0. Each
    // step has to change the order, so a move that was accepted but ignored would be noticed.
    for (const json& newpos : {json(1), json("0")}) {
        const json body = {{"cmd", "move"}, {"uid", uid}, {"newpos", newpos}};
        EXPECT_EQ(nettest::statusOf(post("playlist/1", body.dump())), 200) << body;
        // Taken after the post has returned and released at the end of the loop's turn, so the
        // lock is not held while a request is being answered.
        const orx::ShowLock lk(engine.showState());
        EXPECT_EQ(lk.project().playlists.at(0)->items.at(newpos.is_number() ? 1 : 0)->uid, uid) << body;
    }
}

} // namespace
} // namespace remotetest
