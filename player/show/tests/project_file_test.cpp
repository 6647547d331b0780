// The project file: its exact form, round trips, the reader's refusals and
// saves that must never lose the file already on disk.
#include "ShowTestSupport.h"

#include "orx/json_nesting.h"
#include "show/ProjectRead.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <random>
#include <thread>

using namespace showtest;
using nlohmann::json;
using orx::PlayList;
using orx::PlayListItem;
using orx::Project;

namespace {

// Gives these tests a suite name of their own; each test starts with a new folder, engine and
// empty project from the base fixture.
class ProjectFile : public ShowTest {};

// Every field of a cue, as texts, so that a mismatch names the field.
std::vector<std::string> fieldsOf(const PlayListItem& c)
{
    // The frame rate goes through the JSON writer because its text gives the double back exactly,
    // where std::to_string would round to six decimals and hide a small difference.
    std::vector<std::string> out = {
        "uid=" + c.uid, "type=" + c.type, "subtype=" + c.subtype, "label=" + c.label,
        "next_label=" + c.next_label, "media_path=" + c.media_path, "media_name=" + c.media_name,
        "media_decoder=" + c.media_decoder, "audio_path=" + c.audio_path, "audio_name=" + c.audio_name,
        "audio_decoder=" + c.audio_decoder, "audio_level=" + c.audio_level,
        "width=" + std::to_string(c.width), "height=" + std::to_string(c.height),
        "fps=" + json(c.fps).dump(), "target_path=" + c.target_path, "target_name=" + c.target_name,
        "length=" + c.length, "trans=" + c.trans, "options=" + c.options, "loop=" + std::to_string(c.loop),
        "audio_embedded=" + std::to_string(c.audio_embedded), "buffer_size=" + c.buffer_size,
        "fade_type=" + c.fade_type, "fade_in=" + c.fade_in, "fade_out=" + c.fade_out,
    };
    // An unordered_map may list equal contents in different orders, so the members are sorted
    // before they become lines.
    std::map<std::string, std::string> sorted(c.dict.begin(), c.dict.end());
    for (const auto& [k, v] : sorted)
        out.push_back("dict " + k + "=" + v);
    return out;
}

// Compares two shows field by field, leaving out the project's name and path, which depend on the
// file each was loaded from or saved to. An ASSERT in here ends this helper and not the test that
// called it.
void expectSameShow(const Project& a, const Project& b)
{
    EXPECT_EQ(a.target_path, b.target_path);
    EXPECT_EQ(a.target_name, b.target_name);
    EXPECT_EQ(a.audio_level, b.audio_level);
    EXPECT_EQ(a.mediaFolders, b.mediaFolders);
    EXPECT_EQ(a.targetFolders, b.targetFolders);
    EXPECT_EQ(a.dict, b.dict);
    // Has to stop on a mismatch, because the loop below indexes both lists by the first one's
    // size.
    ASSERT_EQ(a.playlists.size(), b.playlists.size());
    for (size_t i = 0; i < a.playlists.size(); ++i) {
        const PlayList& x = *a.playlists[i];
        const PlayList& y = *b.playlists[i];
        EXPECT_EQ(x.uid, y.uid);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.target_path, y.target_path);
        EXPECT_EQ(x.target_name, y.target_name);
        EXPECT_EQ(x.audio_level, y.audio_level);
        EXPECT_EQ(x.dict, y.dict);
        ASSERT_EQ(x.items.size(), y.items.size()) << "playlist " << i;
        for (size_t j = 0; j < x.items.size(); ++j) {
            EXPECT_EQ(fieldsOf(*x.items[j]), fieldsOf(*y.items[j])) << "playlist " << i << " cue " << j;
            // A cue must point back at the playlist that holds it. This is checked apart from the
            // fields because the addresses differ between two shows.
            EXPECT_EQ(y.items[j]->playlist, &y);
        }
    }
}

// Two playlists with a cue of each kind; uids come from a fresh counter.
// small_show_expected.py builds the same show again to write the golden
// file on its own: a change here goes there too.
void buildSmallShow(Project& p)
{
    // The order of the add calls is part of the golden file: the playlist draws uid 1 and its
    // first cue uid 2, so moving or inserting a call shifts the uids after it.
    p.target_name = "Main wall";
    p.target_path = "$[kalx]/wall.kalx";
    p.audio_level = "80";
    p.mediaFolders = {"/shows/media"};
    p.targetFolders = {"$[kalx]", "$[custom_targets]"};
    // Given out of alphabetical order. The JSON object sorts its keys, so "act" is written before
    // "venue" whatever order the map yields.
    p.dict = {{"venue", "hall"}, {"act", "1"}};

    PlayList* intro = p.addPlayList("Intro");
    PlayListItem* film = intro->addMedia("/shows/media/intro.mov", true, -1);
    film->audio_embedded = true;
    film->buffer_size = "8";
    film->fade_type = "linear";
    film->fade_in = "0.5";
    film->fade_out = "2";
    // The quotes inside the value make the golden file cover escaping.
    film->dict = {{"note", "first \"cue\""}};
    intro->addPause("", true, -1);
    PlayListItem* again = intro->addJump("1", true, -1);
    again->subtype = "cue";
    again->label = "again";

    PlayList* loop = p.addPlayList("Loop");
    loop->target_path = "$[custom_targets]/side.ect";
    loop->target_name = "side";
    loop->audio_level = "50";
    loop->dict = {{"a", "1"}, {"b", "2"}};
    PlayListItem* music = loop->addMedia("/shows/media/still.png", false, -1);
    music->width = 1024;
    music->height = 768;
    music->fps = 25.0;
    music->length = "30";
    music->loop = true;
    music->audio_path = "/shows/audio/music.wav";
    music->audio_name = "music.wav";
    music->audio_decoder = "pcm";
    music->audio_level = "90";
    music->trans = "cut";
    music->options = "x=1";
    music->target_path = "$[kalx]/floor.kalx";
    music->target_name = "floor";
}

TEST_F(ProjectFile, SmallShowIsWrittenByteForByteAsTheGoldenFile)
{
    // The show is built on the fixture's new engine, whose counter has handed out nothing yet;
    // uids drawn earlier would change the bytes.
    buildSmallShow(project);
    // The folder "project" does not exist yet, so the save has to make it.
    const auto file = dir / "project" / "project.kdn";
    ASSERT_TRUE(project.SaveToFile(file));
    const std::string golden = readBytes(std::filesystem::path(SHOW_TEST_DATA) / "small_show.kdn");
    // readBytes gives an empty text for a file it cannot open, so a missing golden file stops the
    // test here with a plain cause.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(readBytes(file), golden);
    // A successful save makes the target the project's own file, and its name follows from the
    // path.
    EXPECT_EQ(project.path, file);
    EXPECT_EQ(project.name, "project.kdn");

    // Read back, the show is the same (the embedded track now named so)
    // and writes the same bytes again.
    FakeShow other;
    ASSERT_TRUE(other.project.LoadFromFile(std::filesystem::path(SHOW_TEST_DATA) / "small_show.kdn"));
    // Changed only after the save above, since the film was saved with its track unnamed while the
    // loaded show carries the name the file gives it.
    project.playlists[0]->items[0]->audio_name = "$[embedded]";
    expectSameShow(other.project, project);
    EXPECT_EQ(other.project.playlists[0]->items[0]->uid, "2");
    // The load set the path and name to those of the golden file. A save writes the path and name
    // held before it, and the golden file was written by a project that had neither, so both are
    // emptied to get the same bytes.
    other.project.setFile({});
    std::filesystem::path again = dir / "again.kdn";
    std::string text;
    ASSERT_TRUE(other.project.prepareSave(again, text));
    EXPECT_EQ(text, golden);
}

// Joins up to eight pieces, possibly none. Each multi-byte character is one whole piece, so the
// result is valid UTF-8; a broken sequence would be replaced by the save and could not survive the
// round trip. Quotes, backslashes and line breaks are there for the escaping.
std::string randomText(std::mt19937& rng)
{
    static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "/", "\\", "\"", "\n", "$[", "]", "é", "€", "\xF0\x9F\x8E\xAC", ".mov"};
    std::string s;
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < n; ++i)
        s += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    return s;
}

// Draws up to three members. Two equal keys, such as two empty ones, fall together, so the dict
// can end up smaller than the number drawn.
std::unordered_map<std::string, std::string> randomDict(std::mt19937& rng)
{
    std::unordered_map<std::string, std::string> d;
    const int n = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int i = 0; i < n; ++i)
        d[randomText(rng)] = randomText(rng);
    return d;
}

// Fills a cue that an add call has already made. The uid and type stay as they are, and so does
// the field which that call set for its kind: next_label for a jump, media_path for the other two.
void fillRandomCue(PlayListItem& c, std::mt19937& rng)
{
    auto coin = [&rng] { return std::uniform_int_distribution<int>(0, 1)(rng) == 1; };
    static const char* subtypes[] = {"", "cue", "label"};
    c.subtype = subtypes[std::uniform_int_distribution<int>(0, 2)(rng)];
    for (std::string* s : {&c.label, &c.media_name, &c.media_decoder, &c.audio_path, &c.audio_name, &c.audio_decoder,
                           &c.audio_level, &c.target_path, &c.target_name, &c.length, &c.trans, &c.options,
                           &c.buffer_size, &c.fade_type, &c.fade_in, &c.fade_out})
        *s = randomText(rng);
    // The random text goes to the path or label that this kind of cue does not live by, so that it
    // too is seen to survive the file.
    if (c.type == "jump")
        c.media_path = randomText(rng);
    else
        c.next_label = randomText(rng);
    // Covers the whole 32-bit range, so a width that passed through a narrower or unsigned type on
    // its way would come back changed.
    c.width = std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
    c.height = std::uniform_int_distribution<int32_t>(-10, 5000)(rng);
    // Half the cues get a random double, which survives only if enough digits are written; the
    // others get a whole number, which has to come back as the same double.
    c.fps = coin() ? std::uniform_real_distribution<double>(0, 240)(rng) : 25.0;
    c.loop = coin();
    c.audio_embedded = coin();
    c.dict = randomDict(rng);
}

// Makes exactly `cues` cues in playlists of 1 to 300 each, after one playlist that stays empty.
// For 1000 cues that takes at least four filled playlists, as three hold 900 at most.
void buildRandomShow(Project& p, std::mt19937& rng, int cues)
{
    p.target_path = randomText(rng);
    p.target_name = randomText(rng);
    p.audio_level = randomText(rng);
    p.dict = randomDict(rng);
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
        p.mediaFolders.push_back(randomText(rng));
    for (int i = std::uniform_int_distribution<int>(0, 3)(rng); i > 0; --i)
        p.targetFolders.push_back(randomText(rng));
    p.addPlayList("empty");
    for (int made = 0; made < cues;) {
        PlayList* list = p.addPlayList(randomText(rng));
        list->target_path = randomText(rng);
        list->target_name = randomText(rng);
        list->audio_level = randomText(rng);
        list->dict = randomDict(rng);
        // The loop ends at the size drawn for this playlist or at the total, whichever comes
        // first, so the last playlist may be cut short.
        for (int n = std::uniform_int_distribution<int>(1, 300)(rng); n > 0 && made < cues; --n, ++made) {
            const int kind = std::uniform_int_distribution<int>(0, 2)(rng);
            // Both ends are included: a list of five cues draws from -1 to 5, and an empty one
            // draws -1 or 0. Cues thus also land before others, and the file must keep the
            // resulting order.
            const int pos = std::uniform_int_distribution<int>(-1, static_cast<int>(list->items.size()))(rng);
            PlayListItem* c = kind == 0   ? list->addMedia(randomText(rng), false, pos)
                              : kind == 1 ? list->addPause(randomText(rng), false, pos)
                                          : list->addJump(randomText(rng), false, pos);
            fillRandomCue(*c, rng);
        }
    }
}

// Saves a random show, loads it into a second engine, compares the two, and saves the loaded one
// again to compare the bytes.
TEST_F(ProjectFile, RandomShowsSurviveSaveAndLoad)
{
    // The seeds are fixed, so a failing show can be made again; the standard leaves the
    // distributions' results to the library, so another library may build other shows from them.
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        project.Destroy();
        project.dict.clear();
        buildRandomShow(project, rng, 1000);
        const auto first = dir / ("first" + std::to_string(seed) + ".kdn");
        // Set before the save so that the first file records its own path and name. The second
        // save writes the path and name the project was loaded under, which are again those of the
        // first file; without this line the two files would differ there.
        project.setFile(first);
        ASSERT_TRUE(project.SaveToFile(first));

        FakeShow other;
        ASSERT_TRUE(other.project.LoadFromFile(first));
        // An embedded track without a name is written, and so read, as "$[embedded]".
        for (const auto& list : project.playlists) {
            // Done after the first file is written, because the change belongs to the expected
            // result of reading and not to what is saved.
            for (const auto& c : list->items) {
                if (c->audio_name.empty() && c->audio_embedded)
                    c->audio_name = "$[embedded]";
            }
        }
        expectSameShow(other.project, project);
        const auto second = dir / ("second" + std::to_string(seed) + ".kdn");
        ASSERT_TRUE(other.project.SaveToFile(second));
        // Equal bytes also catch what the field comparison leaves out, such as the form of
        // numbers.
        EXPECT_EQ(readBytes(second), readBytes(first));
    }
}

// The first half covers a project without playlists, the second a playlist without cues.
TEST_F(ProjectFile, EmptyListsAndMapsAreWrittenAsNullAndReadBackEmpty)
{
    const auto file = dir / "empty.kdn";
    ASSERT_TRUE(project.SaveToFile(file));
    // Name and path are empty although a file was named, since the save writes those from before
    // it. There is no "playlist" member at all, while the empty folder lists and dict are null.
    EXPECT_EQ(readBytes(file), R"({"audio_level":"","dict":null,"folders":{"media":null,"target":null},"name":"","path":"","target_name":"","target_path":""})");

    project.addPlayList("bare");
    // The load has to drop the playlist added just above, though the file says nothing about
    // playlists.
    ASSERT_TRUE(project.LoadFromFile(file));
    EXPECT_TRUE(project.playlists.empty());

    // The uid is set by hand so that the expected text does not hang on how many uids were drawn
    // before.
    project.addPlayList("bare")->uid = "9";
    json j;
    project.playlists[0]->toJSON(j);
    EXPECT_EQ(j.dump(), R"({"audio_level":"","dict":null,"items":null,"name":"bare","target_name":"","target_path":"","uid":"9"})");
}

// Damaged: parsed, but not a project's shape; refused before anything is read.
enum class Outcome { Loaded, Refused, Failed, Damaged };

// One file text and what loading it must lead to. The text is written to disk as it is, except for
// the marker that stands for no file.
struct LoadCase {
    const char* what;
    std::string text;       // the file; "<missing>" for none
    Outcome outcome;
    std::string errorTail;  // Failed: the library's text after its prefix; Damaged: the reason
    // Looked at only for Loaded and Failed cases whose text begins with a playlist member; other
    // cases can leave it at 0.
    size_t cuesInSecond = 0;
    // Runs after the common checks of Loaded and Failed cases; Refused and Damaged ones move on to
    // the next case before it.
    std::function<void(const Project&)> check = {};
};

// A full cue object of every required key.
json cueObject(const std::string& uid, const std::string& type)
{
    // The library makes an object of a braced list when each entry is a pair starting with a text,
    // which is why "opt" and the whole value become objects. The null dict is what an empty one is
    // written as.
    return {{"uid", uid}, {"type", type}, {"subtype", ""}, {"label", ""}, {"next_label", "1"},
            {"media_path", "m.mov"}, {"media_name", "m.mov"}, {"media_decoder", ""}, {"audio_path", ""},
            {"audio_name", ""}, {"audio_decoder", ""}, {"audio_level", "lvl"}, {"audio_embedded", false},
            {"width", 1}, {"height", 2}, {"fps", 3.5}, {"length", "4"}, {"target_name", ""}, {"target_path", ""},
            {"trans", ""}, {"options", ""}, {"loop", false}, {"opt", {{"fade_in", "1"}}}, {"dict", nullptr}};
}

// Two playlists; the last cue of the second is the one under test.
std::string showWith(const std::function<void(json&)>& change)
{
    // The cue under test stands last, behind "c1" in the first playlist and "c2" in the second, so
    // a case can tell what was read before the trouble. The text begins with the playlist member,
    // by which the test below recognises these cases.
    json last = cueObject("c3", "media");
    change(last);
    json root = {{"playlist", {{{"uid", "p1"}, {"name", "one"}, {"items", {cueObject("c1", "media")}}},
                               {{"uid", "p2"}, {"name", "two"}, {"items", {cueObject("c2", "pause"), last}}}}}};
    return root.dump();
}

// Needs a second playlist with at least one cue: at() throws without the playlist, but back() on
// an empty list is undefined.
const PlayListItem& lastCue(const Project& p) { return *p.playlists.at(1)->items.back(); }

// `levels` objects or lists, one in the other, around a number.
std::string nested(size_t levels, bool objects)
{
    // nested(2, false) gives [[1]] and nested(2, true) gives {"a":{"a":1}}. The text is put
    // together by hand, so no deep JSON value has to be built or destroyed for it.
    std::string text;
    for (size_t i = 0; i < levels; ++i)
        text += objects ? "{\"a\":" : "[";
    return text + "1" + std::string(levels, objects ? '}' : ']');
}

TEST_F(ProjectFile, ReaderRefusalsAndWhatStaysAfterThem)
{
    // The root object holds the value: one level more.
    const size_t limit = orx::kMaxJsonNesting - 1;
    // The count after the message shows how far the failing cue got: one whose width is a text
    // still joins its playlist, making 2, while one whose media_path is a number fails before
    // that, leaving 1. The depth cases sit on both sides of the limit and far past it, in objects,
    // in lists, inside a cue and behind a byte-order mark.
    const std::vector<LoadCase> cases = {
        {"cue without uid", showWith([](json& c) { c.erase("uid"); }), Outcome::Failed, "type must be string, but is null", 2},
        {"width as text", showWith([](json& c) { c["width"] = "640"; }), Outcome::Failed, "type must be number, but is string", 2,
         [](const Project& p) {
             // The uid and audio level were read before the width failed and stay. The height, 2
             // in the file, comes after it and is still 0.
             EXPECT_EQ(lastCue(p).uid, "c3");
             EXPECT_EQ(lastCue(p).audio_level, "lvl");
             EXPECT_EQ(lastCue(p).height, 0);
         }},
        {"fps as boolean", showWith([](json& c) { c["fps"] = true; }), Outcome::Failed, "type must be number, but is boolean", 2},
        {"loop as number", showWith([](json& c) { c["loop"] = 1; }), Outcome::Failed, "type must be boolean, but is number", 2},
        {"media_path as number", showWith([](json& c) { c["media_path"] = 5; }), Outcome::Failed, "type must be string, but is number", 1},
        {"dict member a number", showWith([](json& c) { c["dict"] = {{"a", 1}}; }), Outcome::Failed, "type must be string, but is number", 2},
        {"dict member an object or list", showWith([](json& c) { c["dict"] = {{"a", {{"x", 1}}}, {"b", "B"}, {"c", {1}}}; }),
         Outcome::Loaded, "", 2,
         [](const Project& p) { EXPECT_EQ(lastCue(p).dict, (std::unordered_map<std::string, std::string>{{"b", "B"}})); }},
        {"no type", showWith([](json& c) { c.erase("type"); }), Outcome::Loaded, "", 1},
        {"unknown type", showWith([](json& c) { c["type"] = "Media"; }), Outcome::Loaded, "", 1},
        {"pause without media_path", showWith([](json& c) { c["type"] = "pause"; c.erase("media_path"); }), Outcome::Loaded, "", 1},
        {"jump without next_label", showWith([](json& c) { c["type"] = "jump"; c.erase("next_label"); }), Outcome::Loaded, "", 1},
        {"fractions cut, booleans count", showWith([](json& c) { c["width"] = 7.9; c["height"] = true; c.erase("audio_embedded"); c.erase("opt"); }),
         Outcome::Loaded, "", 2,
         [](const Project& p) {
             // 7.9 is cut to 7, not rounded to 8, and true counts as 1.
             EXPECT_EQ(lastCue(p).width, 7);
             EXPECT_EQ(lastCue(p).height, 1);
             EXPECT_EQ(lastCue(p).fade_in, "");
             EXPECT_EQ(p.playlists[1]->uid, "p2");
         }},
        {"root a text", R"("show")", Outcome::Damaged, "the file holds no project object", 0},
        {"root a list of numbers", "[1,2]", Outcome::Damaged, "the file holds no project object", 0},
        {"root a list of objects", R"([{"playlist":[]}])", Outcome::Damaged, "the file holds no project object", 0},
        {"an empty object", "{}", Outcome::Damaged, "the file holds neither playlists nor folders", 0},
        {"playlists that are a text", R"({"folders":{},"playlist":"x"})", Outcome::Damaged, "\"playlist\" is no list"},
        {"a playlist that is a number", R"({"playlist":[1]})", Outcome::Damaged, "a playlist is no object"},
        {"cues that are a text", R"({"playlist":[{"items":"x"}]})", Outcome::Damaged, "a playlist's \"items\" is no list"},
        {"folders that are a list", R"({"folders":[]})", Outcome::Damaged, "\"folders\" is no object"},
        {"cues sharing a uid", showWith([](json& c) { c["uid"] = "c1"; }), Outcome::Loaded, "", 2,
         [](const Project& p) {
             // The first cue to carry the uid keeps it; the later one gets a fresh uid that is
             // neither of those in use, and the load notice names both old and new.
             EXPECT_EQ(p.playlists[0]->items[0]->uid, "c1");
             EXPECT_NE(lastCue(p).uid, "c1");
             EXPECT_NE(lastCue(p).uid, "c2");
             EXPECT_NE(p.loadNotice.find("c1 is now " + lastCue(p).uid), std::string::npos) << p.loadNotice;
         }},
        {"single texts as folder lists", R"({"folders":{"media":"/m","target":"/t"},"target_name":"n"})", Outcome::Loaded, "", 0,
         [](const Project& p) {
             // A single text where a list is expected reads as a list of one.
             EXPECT_EQ(p.mediaFolders, std::vector<std::string>{"/m"});
             EXPECT_EQ(p.targetFolders, std::vector<std::string>{"/t"});
             EXPECT_EQ(p.target_name, "n");
         }},
        {"folder lists with other values", R"({"folders":{"media":["/a",1,null,"/b"],"target":null}})", Outcome::Loaded, "", 0,
         [](const Project& p) {
             // The number and the null are skipped without failing the load, and the texts around
             // them keep their order.
             EXPECT_EQ(p.mediaFolders, (std::vector<std::string>{"/a", "/b"}));
             EXPECT_TRUE(p.targetFolders.empty());
         }},
        {"objects nested to the limit", "{\"folders\":{},\"x\":" + nested(limit, true) + "}", Outcome::Loaded, "", 0},
        {"objects nested past it", "{\"folders\":{},\"x\":" + nested(limit + 1, true) + "}", Outcome::Refused, ""},
        {"lists nested 100,000 deep", "{\"folders\":{},\"x\":" + nested(100000, false) + "}", Outcome::Refused, ""},
        {"objects nested 100,000 deep in a cue",
         "{\"playlist\":[{\"items\":[{\"uid\":\"c1\",\"dict\":" + nested(100000, true) + "}]}]}", Outcome::Refused, ""},
        {"with a byte-order mark, which the library reads",
         "\xEF\xBB\xBF{\"folders\":{},\"x\":" + nested(100000, true) + "}", Outcome::Refused, ""},
        {"invalid UTF-8", "{\"target_name\":\"\xff\"}", Outcome::Refused, ""},
        {"missing file", "<missing>", Outcome::Refused, ""},
        {"empty file", "", Outcome::Refused, ""},
        {"text after the value", "{} {}", Outcome::Refused, ""},
    };
    // Only the path is used; the file itself is not written. It serves to tell a project that kept
    // its path from one that took another or lost it.
    const auto previous = dir / "previous.kdn";
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same known state: one dict member, one playlist called
        // "before" and a path, so that what a load leaves or clears can be told.
        project.Destroy();
        project.dict = {{"keep", "1"}};
        project.addPlayList("before");
        project.setFile(previous);
        const auto file = dir / "case.kdn";
        // Without this the case of the missing file would find the text of the case before it.
        std::filesystem::remove(file);
        if (c.text != "<missing>")
            writeBytes(file, c.text);
        // Drops the lines logged so far, so that those taken after the load belong to the load
        // alone.
        takeLines();

        EXPECT_EQ(project.LoadFromFile(file), c.outcome == Outcome::Loaded);
        const std::vector<std::string> lines = takeLines();
        auto hasLine = [&lines](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
        // No case has a dict at its root, so the member must outlast each of them, failed loads
        // included.
        EXPECT_EQ(project.dict.at("keep"), "1");
        // The comparison works both ways: the line must appear for the cue without a type and must
        // not appear in any other case, an unknown type among them.
        EXPECT_EQ(hasLine("PlayList : [ERROR] No type found in PlayListItem"), std::string(c.what) == "no type");

        // A refused text changes nothing: the old playlist and path are still there.
        if (c.outcome == Outcome::Refused) {
            EXPECT_TRUE(hasLine("[ERROR] Project : Cannot load from JSON"));
            ASSERT_EQ(project.playlists.size(), 1u);
            EXPECT_EQ(project.playlists[0]->name, "before");
            EXPECT_EQ(project.path, previous);
            continue;
        }
        // A damaged text is refused for its shape, but unlike an unreadable one it leaves the
        // project without playlists and without a path.
        if (c.outcome == Outcome::Damaged) {
            EXPECT_TRUE(hasLine("[ERROR] Project : Cannot load from JSON (" + c.errorTail + ")"));
            EXPECT_TRUE(project.path.empty());
            EXPECT_TRUE(project.playlists.empty());
            continue;
        }
        if (c.outcome == Outcome::Failed) {
            // The library's message opens with a bracketed id, as in
            // "[json.exception.type_error.302] type must be ...". The head matches up to the part
            // that varies, and the search for "] " behind it finds where the message proper
            // begins.
            const std::string head = "[ERROR] Project : Cannot load from JSON ([json.exception.";
            auto line = std::find_if(lines.begin(), lines.end(), [&head](const std::string& l) { return l.rfind(head, 0) == 0; });
            ASSERT_NE(line, lines.end());
            EXPECT_EQ(line->substr(line->find("] ", head.size()) + 2), c.errorTail + ")");
            // What was read before the failure stays in the project, but it belongs to no file
            // now, so a save without a path is refused and cannot replace the file that failed to
            // load.
            EXPECT_TRUE(project.path.empty());
            EXPECT_TRUE(project.name.empty());
        } else {
            EXPECT_EQ(project.path, file);
            EXPECT_EQ(project.name, "case.kdn");
        }
        // rfind from position 0 tests for a beginning. Of the cases that get this far, those
        // starting so come from showWith, with "c1" alone in the first playlist.
        if (c.text.rfind("{\"playlist\"", 0) == 0) {
            ASSERT_EQ(project.playlists.size(), 2u);
            EXPECT_EQ(project.playlists[0]->items.size(), 1u);
            EXPECT_EQ(project.playlists[0]->items[0]->uid, "c1");
            EXPECT_EQ(project.playlists[1]->items.size(), c.cuesInSecond);
        } else {
            // These texts hold no playlists, so the one called "before" must be gone.
            EXPECT_TRUE(project.playlists.empty());
        }
        // Most cases have no check, and calling an empty std::function throws.
        if (c.check)
            c.check(project);
    }
}

// The file reader reads each cue as the parse reaches it; what it makes
// must be what reading the whole parsed document makes, with the same uids
// drawn, the same lines logged and the same state left by a failure.
TEST_F(ProjectFile, AFileLoadsAsItsWholeParsedDocumentReads)
{
    // A good cue, one that fails at its width and one without a uid are combined below. Cue
    // objects also stand where they are no cues, under a dict or inside a nested list, and there
    // they must be treated as plain values.
    const json cue = cueObject("c1", "media");
    json failing = cueObject("c3", "pause");
    failing["width"] = "640";
    json noUid = cueObject("", "jump");
    noUid.erase("uid");
    const json list = {{"uid", "p1"}, {"items", {cue}}};
    // Texts with a key given twice are written out by hand, because a JSON object built in code
    // holds each key once.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"cue objects under other keys",
         json{{"playlist", {{{"items", {cue}}, {"dict", {{"items", {cue}}, {"k", "v"}}}}}},
              {"dict", {{"playlist", {list}}, {"k", "v"}}}}
             .dump()},
        {"a list of cues inside the cues", json{{"playlist", {{{"items", {json::array({cue}), cue, 5, nullptr}}}}}}.dump()},
        {"the root a list of playlists", json::array({list}).dump()},
        {"playlists given twice", R"({"playlist":[{"items":[)" + cue.dump() + R"(]}],"playlist":[{"items":[)" +
                                      cueObject("c2", "pause").dump() + "]}]}"},
        {"cues given twice", R"({"playlist":[{"items":[)" + cue.dump() + R"(],"items":[)" +
                                 cueObject("c2", "pause").dump() + "," + cue.dump() + "]}]}"},
        {"a cue failing after others", json{{"playlist", {{{"items", {cue, cueObject("c2", "jump"), failing, cue}}}}}}.dump()},
        {"a cue failing before its uid", json{{"playlist", {{{"items", {cue, noUid}}}}}}.dump()},
        {"a damaged playlist after the cues", json{{"playlist", {list, 7}}}.dump()},
    };
    const auto file = dir / "same.kdn";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(file, c.text);
        // Each reading gets an engine of its own, so both counters start at 0 and the numbers of
        // uids drawn can be compared.
        FakeShow read;
        takeLines();
        const bool loaded = read.project.LoadFromFile(file);
        std::vector<std::string> readLines = takeLines();

        FakeShow whole;
        // The library parses the whole text into a document with its cue objects in place, and of
        // a key given twice it keeps the last value. That document sets the expected result.
        json document = json::parse(c.text);
        bool wholeLoaded = true;
        // fromJSON lets the exception out where LoadFromFile reports false, so it is caught here
        // to make the two results comparable. The project keeps what it had read by then.
        try {
            whole.project.fromJSON(document);
        } catch (const std::exception&) {
            wholeLoaded = false;
        }
        std::vector<std::string> wholeLines = takeLines();
        EXPECT_EQ(loaded, wholeLoaded);
        expectSameShow(read.project, whole.project);
        // Equal counts mean the file reader draws no extra uid for cues it read but did not keep,
        // also when the load fails partway.
        EXPECT_EQ(read.uidLast.load(), whole.uidLast.load());
        // The file's own lines bracket the reader's.
        const auto isReaders = [](const std::string& l) { return l.rfind("PlayList : ", 0) == 0 || l.rfind("[ERROR] PlayList", 0) == 0; };
        // Loading a file logs lines that reading a document does not, so both lists are cut down
        // to the playlist reader's own before their order and text are compared.
        std::erase_if(readLines, [&](const std::string& l) { return !isReaders(l); });
        std::erase_if(wholeLines, [&](const std::string& l) { return !isReaders(l); });
        EXPECT_EQ(readLines, wholeLines);
    }
}

// The file reader takes each cue's members from the parse without building
// the cue's object; odd cues must still read as their parsed objects read:
// a key given twice stands at its last value, "opt" stops at its first
// member that is no text, "dict" fails where its sorted keys reach a member
// that is no text, and a failing cue keeps what was read before the failure.
TEST_F(ProjectFile, OddCuesReadAsTheirParsedObjectsRead)
{
    // A cue object's text with members added before and after the usual ones.
    const auto cueText = [](const json& cue, const std::string& before, const std::string& after = "") {
        // Strips the outer braces from the cue's text to put members around what is left. As the
        // last of equal keys stands, a member in `before` loses to the cue's own and one in
        // `after` wins over it: with "width":"w" before and the cue's "width":1 behind it, the
        // width is 1.
        const std::string inner = cue.dump().substr(1, cue.dump().size() - 2);
        return "{" + before + (before.empty() ? "" : ",") + inner + (after.empty() ? "" : ",") + after + "}";
    };
    // Takes the cue by value, so the shared one it was called with keeps the member.
    const auto without = [](json cue, const char* key) {
        cue.erase(key);
        return cue;
    };
    const json media = cueObject("m", "media");
    json pause = cueObject("p", "pause");
    // An empty path makes this the blank pause used below, where a missing label has to be handled
    // without a file name.
    pause["media_path"] = "";
    const json jump = cueObject("j", "jump");
    const std::string reversedText = [&] {
        // The members in the reverse of the order the player writes them.
        std::string text;
        // Joined as text because a JSON object would sort its keys again and the reversed order
        // would be lost.
        for (auto it = media.crbegin(); it != media.crend(); ++it)
            text += (text.empty() ? "" : ",") + json(it.key()).dump() + ":" + it.value().dump();
        return "{" + text + "}";
    }();
    // Each text holds one or more cues of a show. In the case of keys given twice, media_path is
    // first 7, then the cue's own "m.mov", then "/a/b.png"; the last must stand, and the number
    // must not fail the load although it is of the wrong type.
    const std::vector<std::pair<const char*, std::string>> cues = {
        {"the usual cues", media.dump() + "," + pause.dump() + "," + jump.dump()},
        {"members in another order", reversedText + "," + media.dump()},
        {"keys given twice, the last standing",
         cueText(media, R"("uid":"first","label":{"x":[1,{"uid":"inner"}]},"media_path":7,"width":"w")",
                 R"("uid":"last","label":"L","media_path":"/a/b.png","type":"media","media_name":"n")")},
        {"a type given twice", cueText(media, "", R"("type":"jump")") + "," + cueText(jump, "", R"("type":"Jump")")},
        {"unknown members, nested and empty keys",
         cueText(media, R"("":"e","UID":"u","items":[{"type":"media","media_path":"x"}],"playlist":{"items":[]})",
                 R"("extra":{"opt":{"fade_in":9},"dict":{"a":1}},"z":[[],[{}]])")},
        {"opt oddities",
         cueText(without(media, "opt"), "", R"("opt":{"fade_type":"f","buffer_size":"b","fade_in":{},"fade_out":"o"})") + "," +
             cueText(without(media, "opt"), "", R"("opt":{"buffer_size":"b","fade_type":3,"fade_in":"i"})") + "," +
             cueText(without(media, "opt"), "", R"("opt":{"buffer_size":"1","fade_type":"2","fade_in":"3","fade_out":"4"},"opt":{"buffer_size":"x"})") +
             "," + cueText(without(media, "opt"), "", R"("opt":{"buffer_size":"1"},"opt":[1])") + "," +
             cueText(without(media, "opt"), "", R"("opt":{"buffer_size":"1"},"opt":"text")") + "," +
             cueText(without(media, "opt"), "", R"("opt":null,"opt":{"buffer_size":"b","fade_type":"t","fade_in":"i","fade_out":"o","more":{}})")},
        {"dict oddities",
         cueText(without(media, "dict"), "", R"("dict":{"a":"1","b":{"c":2},"a":{},"b":"2","c":[3],"d":"4"})") + "," +
             cueText(without(media, "dict"), "", R"("dict":{"a":"1"},"dict":{"b":"2"})") + "," +
             cueText(without(media, "dict"), "", R"("dict":{"a":"1"},"dict":[{"b":"2"}])") + "," +
             cueText(without(media, "dict"), "", R"("dict":{"a":"1"},"dict":"t")") + "," +
             cueText(without(media, "dict"), "", R"("dict":{"k":"\u00e9\"\\","":"empty"})")},
        {"numbers and flags",
         cueText(media, "", R"("width":4294967297,"height":-7.9,"fps":30,"audio_embedded":"true")") + "," +
             cueText(media, "", R"("width":-1e20,"height":1e20,"fps":18446744073709551615,"audio_embedded":true)") + "," +
             cueText(media, "", R"("width":false,"fps":-0.5,"loop":true,"audio_embedded":null)")},
        {"cues that are no cue",
         cueText(media, "", R"("type":5)") + "," + cueText(without(media, "type"), "") + ",{}," +
             cueText(jump, "", R"("next_label":null,"next_label":"2","type":"jump","subtype":"cue")")},
    };
    // In these the value that ends up standing is missing or of a wrong type. For a dict of b "x",
    // a 1 and c "y" the sorted order reaches a first, so b is not kept though it comes first in
    // the text; for b null, a "x" and c "y", a is kept before b fails.
    const std::vector<std::pair<const char*, std::string>> failing = {
        {"a known member given an object last", cueText(media, "", R"("label":{})")},
        {"a width given a list", cueText(media, "", R"("width":[])")},
        {"a frame rate given an object", cueText(media, "", R"("fps":{"fps":1})")},
        {"a loop given null", cueText(media, "", R"("loop":null)")},
        {"a uid that is a number", cueText(media, "", R"("uid":5)")},
        {"no label: the media name worked out", cueText(without(media, "label"), "")},
        {"no media name: worked out", cueText(without(media, "media_name"), "")},
        {"no label in a blank pause", cueText(without(pause, "label"), "")},
        {"no width: the file's media name kept", cueText(without(media, "width"), "")},
        {"a jump's label a number", cueText(jump, "", R"("next_label":1)")},
        {"dict failing at its first sorted key", cueText(without(media, "dict"), "", R"("dict":{"b":"x","a":1,"c":"y"})")},
        {"dict failing after a sorted key", cueText(without(media, "dict"), "", R"("dict":{"b":null,"a":"x","c":"y"})")},
        {"dict failing on a key given twice", cueText(without(media, "dict"), "", R"("dict":{"a":"1","a":true})")},
    };
    std::vector<std::pair<std::string, std::string>> shows;
    for (const auto& [what, text] : cues)
        shows.emplace_back(what, text);
    // The odd cue goes between two good ones: the one before must survive a failure, and the one
    // behind must be left unread in both readings alike.
    for (const auto& [what, text] : failing)
        shows.emplace_back(what, media.dump() + "," + text + "," + jump.dump());
    const auto file = dir / "odd.kdn";
    for (const auto& [what, items] : shows) {
        SCOPED_TRACE(what);
        const std::string text = R"({"playlist":[{"uid":"p1","items":[)" + items + "]}]}";
        writeBytes(file, text);
        FakeShow read;
        takeLines();
        const bool loaded = read.project.LoadFromFile(file);
        const std::vector<std::string> readLines = takeLines();

        FakeShow whole;
        json document = json::parse(text);
        // Stays empty when nothing is thrown, and so doubles as the flag for success; the
        // library's messages are not empty.
        std::string failure;
        try {
            whole.project.fromJSON(document);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Drops the lines of the second reading, which would otherwise be taken along with the
        // next round's.
        takeLines();
        EXPECT_EQ(loaded, failure.empty());
        expectSameShow(read.project, whole.project);
        EXPECT_EQ(read.uidLast.load(), whole.uidLast.load());
        // The logged line has to carry the exact message the library throws for the parsed object,
        // so an error found while reading from events must have the same id and wording.
        if (!failure.empty()) {
            const std::string line = "[ERROR] Project : Cannot load from JSON (" + failure + ")";
            EXPECT_NE(std::find(readLines.begin(), readLines.end(), line), readLines.end()) << line;
        }
    }
}

// Loading lays the file over the project's target, audio level and dict instead of resetting them
// first. Where the file was found decides name and path, not what it says about itself.
TEST_F(ProjectFile, LoadKeepsWhatTheFileDoesNotHoldAndIgnoresItsNameAndPath)
{
    project.target_path = "old/target";
    project.target_name = "old";
    project.audio_level = "70";
    project.dict = {{"a", "old"}, {"b", "old"}};
    const auto file = dir / "partial.kdn";
    // The empty "folders" object is what lets this text pass as a project, as it holds no
    // playlists. The target's path and the audio level are left out on purpose.
    writeBytes(file, R"({"name":"other.kdn","path":"/else/other.kdn","folders":{},"target_name":"new","dict":{"a":"new"}})");

    ASSERT_TRUE(project.LoadFromFile(file));
    // The group stops at the missing target_path: the name read before it stays.
    EXPECT_EQ(project.target_name, "new");
    EXPECT_EQ(project.target_path, "old/target");
    EXPECT_EQ(project.audio_level, "70");
    // The dict is merged: "a" takes the file's value and "b", which the file lacks, keeps the old
    // one.
    EXPECT_EQ(project.dict, (std::unordered_map<std::string, std::string>{{"a", "new"}, {"b", "old"}}));
    EXPECT_EQ(project.path, file);
    EXPECT_EQ(project.name, "partial.kdn");
}

// The text is made from the project's state before the save, and the new path is taken over
// afterwards, so a file saved to a new place names the place before it.
TEST_F(ProjectFile, SavingElsewhereWritesTheFormerNameAndPath)
{
    const auto a = dir / "a.kdn";
    const auto b = dir / "sub" / "b.kdn";
    ASSERT_TRUE(project.SaveToFile(a));
    ASSERT_TRUE(project.SaveToFile(b));
    const json written = json::parse(readBytes(b));
    EXPECT_EQ(written["name"], "a.kdn");
    EXPECT_EQ(written["path"], a.string());
    EXPECT_EQ(project.path, b);
    EXPECT_EQ(project.name, "b.kdn");

    takeLines();
    // An empty path means the project's current file. Path and target now agree, so this time the
    // file names itself.
    ASSERT_TRUE(project.SaveToFile({}));
    EXPECT_TRUE(logged("Project : Saving current as [" + b.string() + "]"));
    EXPECT_EQ(json::parse(readBytes(b))["path"], b.string());
}

// The second argument of toJSON picks the view: false puts the configuration's folders ahead of
// the project's own, and true leaves them out.
TEST_F(ProjectFile, InterfaceViewListsTheConfigurationFoldersFirst)
{
    engine.config.mediaFolders = {"/cfg/media"};
    engine.config.targetFolders = {"/cfg/targets"};
    project.mediaFolders = {"/own/media"};
    project.targetFolders = {"$[kalx]"};
    json view;
    project.toJSON(view, false);
    EXPECT_EQ(view["folders"]["media"], json({"/cfg/media", "/own/media"}));
    EXPECT_EQ(view["folders"]["target"], json({"/cfg/targets", "$[kalx]"}));
    json file;
    // Folders written to the file are read back as the project's own, so the configuration's would
    // turn into project folders if they got in here.
    project.toJSON(file, true);
    EXPECT_EQ(file["folders"]["media"], json({"/own/media"}));
    EXPECT_EQ(file["folders"]["target"], json({"$[kalx]"}));
}

TEST_F(ProjectFile, TextThatIsNotUtf8IsSavedReplacedNeverRefused)
{
    // The texts a show may hold without having checked them: a file's name
    // in Latin-1, a value set directly, a key, a sequence cut short.
    buildSmallShow(project);
    PlayListItem& cue = *project.playlists[0]->items[0];
    // The broken sequences differ in how many replacements they need: two stray bytes give two, as
    // does the overlong form below, a character cut short gives one, and the three bytes of a
    // surrogate give three.
    cue.label = "Act\xff\xfe";
    cue.media_name = "caf\xE9.mov";
    cue.dict["k"] = "\xC0\xAF";
    // A broken key matters as much as a broken value, since it is written as a text too.
    cue.dict["caf\xC3"] = "x";
    project.playlists[1]->name = "cut\xE2\x82";
    project.dict["surrogate"] = "\xED\xA0\x80";
    const auto file = dir / "show.kdn";
    takeLines();
    ASSERT_TRUE(project.SaveToFile(file));
    EXPECT_FALSE(logged("[ERROR] Project : Cannot write to JSON"));
    EXPECT_EQ(project.path, file);

    FakeShow other;
    // A text that is not UTF-8 is refused by the load, so loading at all shows that each broken
    // sequence was replaced.
    ASSERT_TRUE(other.project.LoadFromFile(file)) << readBytes(file);
    // What was read back is the show with each broken sequence replaced.
    const std::string r = "\xEF\xBF\xBD";
    // The saved show is changed in place into the expected one, which is possible because its file
    // is already written.
    cue.label = "Act" + r + r;
    cue.media_name = "caf" + r + ".mov";
    // The whole dict is set anew, as the broken key has to go and not just gain a mended one
    // beside it. "note" comes from the small show.
    cue.dict = {{"note", "first \"cue\""}, {"k", r + r}, {"caf" + r, "x"}};
    cue.audio_name = "$[embedded]"; // as any embedded track reads back
    project.playlists[1]->name = "cut" + r;
    project.dict["surrogate"] = r + r + r;
    expectSameShow(other.project, project);
}

TEST_F(ProjectFile, AFailedSaveLeavesTheOldFileWhole)
{
    const auto file = dir / "show.kdn";
    project.addPlayList("kept");
    ASSERT_TRUE(project.SaveToFile(file));
    const std::string old = readBytes(file);
    // A plain file where the first case needs a folder, so that making the folder fails.
    writeBytes(dir / "plain", "not a folder");

    struct Case {
        const char* what;
        std::function<void()> change;
        std::filesystem::path target;
        std::string line;
    } cases[] = {
        {"folder cannot be made", [] {}, dir / "plain" / "x.kdn", "[ERROR] Project : Cannot create path"},
        {"no path at all", [this] { project.setFile({}); }, {}, "[ERROR] Project : Saving current but it is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the path, which the case before may have emptied.
        project.setFile(file);
        c.change();
        // Taken after the case's change, since one case empties the path and a failed save must
        // leave that as it is too.
        const auto before = project.path;
        takeLines();
        EXPECT_FALSE(project.SaveToFile(c.target));
        // Read back from disk after each failed save: the bytes must be those of the one good save
        // at the start.
        EXPECT_EQ(readBytes(file), old);
        EXPECT_EQ(project.path, before);
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line));
        }
        project.playlists[0]->name = "kept";
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "plain" / "x.kdn"));
    // A folder at the name fails nothing: it goes aside whole.
    std::filesystem::create_directories(dir / "folder.kdn");
    // The file inside shows that the folder was moved with its contents and not emptied or made
    // anew.
    writeBytes(dir / "folder.kdn" / "inside", "kept");
    project.setFile(file);
    EXPECT_TRUE(project.SaveToFile(dir / "folder.kdn"));
    // The folder stands beside its old place under the same name with ".aside-1" added, while the
    // project file takes the name itself.
    EXPECT_EQ(readBytes(dir / "folder.kdn.aside-1" / "inside"), "kept");
    // Nothing but the file itself is left in its folder.
    size_t entries = 0;
    // Each name holding ".tmp" adds one to the count. The iterator does not go into subfolders, so
    // this covers the folder the saves above wrote to.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        entries += e.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(entries, 0u);
}
} // namespace

namespace {

// What a reading of a project text gave: its result, the document (cues as
// their markers) and each cue read.
std::string readingOf(bool ok, const json& out, const orx::ReadCues& cues)
{
    // The document is left out after a failure, when its contents are undefined. On success its
    // text shows each cue marker as a binary value with its subtype, so the cues' indices are
    // compared as well.
    std::string text = std::string(ok ? "ok " : "failed ") + (ok ? out.dump() : std::string());
    for (const orx::ReadCue& c : cues) {
        // Stays null for an element that gave no cue, and is then written as "null".
        json item;
        if (c.item)
            c.item->toJSON(item);
        // Only the presence of a fault is noted, not its message.
        text += "\n" + std::to_string(c.kind) + (c.uidRead ? " uid " : " ") + (c.fault ? "fault " : "") + item.dump();
    }
    return text;
}

} // namespace

// Project files are read by a reader of our own where they are plain JSON,
// and by the library where anything is not: every text reads as the library
// reads it, plain ones without the library.
TEST(ProjectText, ReadsAsTheLibraryReadsAndLeavesAnythingUnusualToIt)
{
    const std::string cues =
        R"({"playlist":[{"uid":"p1","items":[{"uid":"9","type":"media","subtype":"","label":"L","next_label":"",)"
        R"("media_path":"/m/caf\u00e9.png","media_name":"n","media_decoder":"","audio_path":"","audio_name":"",)"
        R"("audio_decoder":"","audio_level":"100","target_path":"","target_name":"","length":"5","width":64,)"
        R"("height":36,"fps":25.0,"loop":false,"options":"","trans":"","dict":null},{"type":"pause"},5,)"
        R"({"uid":"10","type":"jump"}]},{"items":[]}],"name":"s","dict":{"k":"v"}})";
    // Swaps the nine characters of the escaped form for the same word in UTF-8 bytes, so the two
    // texts mean the same show and differ only in which reader takes them.
    const auto plainCues = [&] {
        std::string t = cues;
        t.replace(t.find("caf\\u00e9"), 9, "caf\xC3\xA9");
        return t;
    }();
    struct Case {
        const char* what;
        std::string text;
        bool plain; // read without the library
    };
    const std::vector<Case> cases = {
        {"a show", plainCues, true},
        {"the same show with a \\u escape", cues, false},
        {"a byte-order mark", "\xEF\xBB\xBF" + plainCues, false},
        {"space of every kind",
         " \t\r\n{ \"a\" : [ 1 , -2 , 3.5 , -0 , 0 , 1e3 , 2.5E-3 , -1.25e+2 , true , false , null , \"x\" ] } \n", true},
        {"empty and nested containers", R"({"a":{},"b":[],"c":[[]],"d":[{}],"e":[[[{"f":[]}]]]})", true},
        {"short escapes", R"(["\"\\\/\b\f\n\r\t", "a\\b"])", true},
        {"characters of every length and at the edges of UTF-8",
         "[\"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"]", true},
        {"integers of 18 digits", "[999999999999999999,-999999999999999999,0,-0]", true},
        {"a text alone", "\"text\"", true},
        {"a key given twice", R"({"a":1,"a":[2]})", true},
        {"integers of 19 digits and more", "[9223372036854775807,-9223372036854775808,18446744073709551616]", false},
        {"a number past the floating point", "[1e400]", false},
        {"surrogates escaped", R"(["\ud834\udd1e"])", false},
        {"nothing", "", false},
        {"only space", "  \n", false},
        {"an object left open", "{", false},
        {"a comma before the end", "[1,]", false},
        {"a key with no value", R"({"a"})", false},
        {"a comma before an object's end", R"({"a":1,})", false},
        {"a leading zero", "01", false},
        {"a minus alone", "-", false},
        {"no digits after the point", "1.", false},
        {"no digits before it", ".5", false},
        {"no exponent digits", "1e", false},
        {"a word cut short", "tru", false},
        {"a text not closed", "\"abc", false},
        {"a control character in a text", "\"a\x01" "b\"", false},
        {"something after the value", "{} x", false},
        {"no comma", "[1 2]", false},
        {"an unknown escape", R"("\x")", false},
        {"an overlong two-byte form", "\"\xC0\x80\"", false},
        {"another", "\"\xC1\xBF\"", false},
        {"an overlong three-byte form", "\"\xE0\x80\x80\"", false},
        {"a surrogate in UTF-8", "\"\xED\xA0\x80\"", false},
        {"past U+10FFFF", "\"\xF4\x90\x80\x80\"", false},
        {"a lead byte of five", "\"\xF8\x88\x80\x80\x80\"", false},
        {"a continuation alone", "\"\x80\"", false},
        {"a character cut short", "\"\xE2\x82\"", false},
        {"a character cut by the end", "\"\xC3", false},
        {"a byte no UTF-8 has", "\"\xFF\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json libraryOut;
        orx::ReadCues libraryCues;
        // The library alone gives the expected reading, for good and bad texts alike.
        const bool libraryOk =
            orx::parseProjectWithLibrary(c.text.data(), c.text.data() + c.text.size(), libraryOut, libraryCues);

        json out;
        orx::ReadCues read;
        // Starts as the opposite of what is expected, so a parse that leaves it unset fails the
        // check.
        bool plain = !c.plain;
        const bool ok = orx::parseProjectText(c.text.data(), c.text.data() + c.text.size(), out, read, &plain);
        EXPECT_EQ(plain, c.plain);
        // Compares result, document and cues in one text. The cues are compared after a failed
        // parse too, so both ways must have read the same ones by then.
        EXPECT_EQ(readingOf(ok, out, read), readingOf(libraryOk, libraryOut, libraryCues));
    }
}
