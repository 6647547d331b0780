// The playlist text written from a copy (the GET playlist reply) against
// the JSON writer's own text of the same playlist (broken UTF-8 replaced):
// byte for byte, for the texts and numbers that a writer of its own gets
// wrong first.
#include "ShowTestSupport.h"

#include "show/PlayListRecord.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

using showtest::FakeShow;

// The reference text: -1 writes it without line breaks or indentation, false leaves characters
// beyond ASCII unescaped, and the replace handler puts U+FFFD where broken UTF-8 would otherwise
// make dump throw.
std::string viaJson(const orx::PlayList& list)
{
    nlohmann::json j;
    list.toJSON(j);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The record comes from the caller instead of being made here, so that whatever an earlier, larger
// playlist left in it would show up in this text.
std::string viaRecord(const orx::PlayList& list, orx::PlayListRecord& record)
{
    orx::recordPlayList(list, record);
    std::string text;
    orx::writePlayListText(record, text);
    return text;
}

} // namespace

TEST(PlayListText, TheCopysTextIsTheJsonWritersByteForByte)
{
    // One text serves as playlist name, target path, dict value, media path, label, fade type and
    // dict key, so each odd byte sequence passes through every one of those places.
    struct Case {
        const char* name;
        std::string text;
        double fps;
        bool embedded;
    };
    const Case cases[] = {
        {"plain", "clip.mov", 25, false},
        {"quotes, backslashes and controls", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f", 29.97, false},
        {"UTF-8 of two, three and four bytes", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", 23.976, true},
        {"a stray continuation byte", "bad\x80", 30, false},
        {"an overlong form", "\xc0\xaf", 30, false},
        {"a surrogate", "\xed\xa0\x80", 30, false},
        {"a sequence cut short", "cut\xe2\x82", 30, false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 30, false},
        {"large and small numbers", "n", 1e21, false},
        {"a tiny number", "n", 1.5e-7, false},
        {"negative zero", "n", -0.0, false},
        {"not a number", "n", std::numeric_limits<double>::quiet_NaN(), false},
        {"infinity", "n", std::numeric_limits<double>::infinity(), false},
        {"an empty text", "", 0, true},
    };
    orx::PlayListRecord record; // reused, as a worker reuses it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShow show;
        orx::PlayList* list = show.project.addPlayList(c.text);
        list->target_path = c.text;
        list->dict["b"] = c.text;
        list->dict["a"] = "1";
        // Compared once before any cue is added, because a playlist without cues is written with
        // null for its items and not with a list.
        EXPECT_EQ(viaRecord(*list, record), viaJson(*list)) << "without cues";
        for (int i = 0; i < 3; ++i) {
            orx::PlayListItem* cue = list->addMedia("/media/" + c.text, false, -1);
            cue->label = c.text;
            cue->fps = c.fps;
            // The three cues get widths 0, -1 and -2 and heights 1080 to 1082, and the middle one
            // alone loops, so signs and both flag values are covered.
            cue->width = -i;
            cue->height = 1080 + i;
            cue->loop = i == 1;
            cue->audio_embedded = c.embedded;
            cue->fade_type = c.text;
            // Only the last cue gets these dict members. In the case of the empty text the first
            // key is itself empty.
            if (i == 2) {
                cue->dict[c.text] = "x";
                cue->dict["z"] = c.text;
            }
        }
        EXPECT_EQ(viaRecord(*list, record), viaJson(*list));
        // A shorter playlist after a longer one: nothing of the last stays.
        list->items.resize(1);
        EXPECT_EQ(viaRecord(*list, record), viaJson(*list));
    }
}

TEST(PlayListText, TheProjectFilesTextFromACopyIsPrepareSavesByteForByte)
{
    // EXPECT_TRUE does not stop the lambda, so after a failed prepareSave the text is still
    // returned and the comparison fails as well.
    const auto viaSave = [](const orx::Project& project) {
        std::filesystem::path file = "/shows/project.kdn";
        std::string text;
        EXPECT_TRUE(project.prepareSave(file, text));
        return text;
    };
    const auto viaProjectRecord = [](const orx::Project& project, orx::ProjectRecord& record) {
        orx::recordProject(project, record);
        std::string text;
        orx::writeProjectText(record, text);
        return text;
    };
    const std::string odd = "a\"b\\c\n caf\xc3\xa9 bad\x80";
    orx::ProjectRecord record; // reused, as the saver reuses it
    FakeShow show;
    orx::Project& project = show.project;
    // The same record passes through four stages: an empty project, a full one, a smaller one and
    // one without playlists. Their order matters, since the later stages test what the full one
    // left behind.
    EXPECT_EQ(viaProjectRecord(project, record), viaSave(project)) << "no playlist, no folder";

    project.name = odd;
    project.path = "/shows/" + odd;
    project.target_path = odd;
    project.target_name = "t";
    project.audio_level = "80";
    project.mediaFolders = {"/media", odd};
    project.targetFolders = {odd};
    project.dict = {{"b", odd}, {"a", "1"}};
    // List l gets l cues, so the lists hold 0, 1 and 2. The resize to one playlist below therefore
    // keeps the list without cues, and the record has to let go of two playlists and all three
    // cues.
    for (int l = 0; l < 3; ++l) {
        orx::PlayList* list = project.addPlayList("list " + std::to_string(l));
        list->dict["k"] = odd;
        for (int i = 0; i < l; ++i) {
            orx::PlayListItem* cue = list->addMedia("/media/" + odd, false, -1);
            cue->label = odd;
            cue->fps = 29.97;
            cue->dict["x"] = odd;
        }
    }
    EXPECT_EQ(viaProjectRecord(project, record), viaSave(project)) << "folders, dicts, playlists empty and not";

    // Fewer playlists and cues than the record held last: nothing of them stays.
    project.playlists.resize(1);
    // The target folders stay filled, so the smaller project mixes lists that shrank to nothing
    // with one that did not change.
    project.mediaFolders.clear();
    project.dict.clear();
    EXPECT_EQ(viaProjectRecord(project, record), viaSave(project)) << "smaller";
    project.playlists.clear();
    EXPECT_EQ(viaProjectRecord(project, record), viaSave(project)) << "no playlist";
}
