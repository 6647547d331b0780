// The show model: project, playlists, cues and playlist editing.
#include "ShowTestSupport.h"

#include <climits>

using namespace showtest;
using orx::PlayList;
using orx::PlayListItem;

namespace {

// Fixture for the tests below, with project, engine and handler coming from ShowTest. GoogleTest
// builds a new fixture object for each test, and tests that expect exact uids such as "1" depend
// on starting with an unused counter.
class ShowModel : public ShowTest {
protected:
    // A playlist of three media cues, uids "2", "3", "4" (the list drew "1").
    PlayList& threeCues()
    {
        // The list has to be created before its cues, since that order gives it uid "1" and leaves
        // "2" to "4" for them.
        PlayList* list = project.addPlayList("main");
        for (const char* f : {"a.mov", "b.mov", "c.mov"})
            list->addMedia(f, false, -1);
        // The reference is to a list the project holds, so tests that call project.Destroy() must
        // call this helper again instead of keeping the old reference.
        return *list;
    }
};

TEST_F(ShowModel, CreateEmptiesTheShowButKeepsItsTargetLevelAndDict)
{
    project.target_path = "t/p";
    project.target_name = "p";
    project.audio_level = "50";
    project.dict["k"] = "v";
    project.mediaFolders = {"m"};
    project.addPlayList("x")->addMedia("a.mov", false, -1);
    // Gives the project a file first, so that the checks for an empty path and name have something
    // to clear.
    project.setFile(dir / "old.kdn");

    EXPECT_TRUE(project.Create());

    EXPECT_TRUE(project.mediaFolders.empty());
    // Target folders are not emptied like media folders: they go back to these two default
    // entries.
    EXPECT_EQ(project.targetFolders, (std::vector<std::string>{"$[kalx]", "$[custom_targets]"}));
    EXPECT_TRUE(project.playlists.empty());
    EXPECT_TRUE(project.path.empty());
    EXPECT_TRUE(project.name.empty());
    EXPECT_EQ(project.target_path, "t/p");
    EXPECT_EQ(project.target_name, "p");
    EXPECT_EQ(project.audio_level, "50");
    EXPECT_EQ(project.dict.at("k"), "v");
    EXPECT_TRUE(logged("[BEGIN] Project : Create()"));
    // Create() clears the old show by way of Destroy(), which is why both log lines appear.
    EXPECT_TRUE(logged("[BEGIN] Project : Destroy()"));
}

TEST_F(ShowModel, PlaylistsAndCuesDrawUidsFromOneCounter)
{
    PlayList* a = project.addPlayList("A");
    a->addMedia("a.mov", false, -1);
    PlayList* b = project.addPlayList("B");
    // A jump draws a uid like any other cue, so the order of the four add calls alone decides the
    // numbers 1 to 4.
    b->addJump("1", true, -1);
    EXPECT_EQ(a->uid, "1");
    EXPECT_EQ(a->items[0]->uid, "2");
    EXPECT_EQ(b->uid, "3");
    EXPECT_EQ(b->items[0]->uid, "4");
    EXPECT_EQ(b->name, "B");
    EXPECT_TRUE(logged("[BEGIN] Project : addPlayList()"));
    EXPECT_TRUE(logged("[BEGIN] PlayList : addJump(1,true,-1)"));
}

TEST_F(ShowModel, AddInsertsBeforePositionOrAppends)
{
    struct Case {
        int pos;
        // Index at which the new cue must end up in the list of three. A negative position, the
        // size itself (3) and anything beyond it (7) all append, giving 3; 0 to 2 insert before
        // that cue.
        size_t at;
    } cases[] = {{-1, 3}, {INT_MIN, 3}, {3, 3}, {7, 3}, {0, 0}, {1, 1}, {2, 2}};
    // Rotates through the three add operations: media gets positions -1, 7 and 2, pause gets
    // INT_MIN and 0, jump gets 3 and 1. Each operation thus sees at least one append and one
    // insert; keep that in mind when reordering the cases.
    int kind = 0;
    for (const Case& c : cases) {
        project.Destroy();
        PlayList& list = threeCues();
        const std::vector<std::string> before = uids(list);
        // Each of the three add operations follows the same rule.
        PlayListItem* made = kind == 0 ? list.addMedia("n.mov", false, c.pos)
                           : kind == 1 ? list.addPause("", false, c.pos)
                                       : list.addJump("", false, c.pos);
        kind = (kind + 1) % 3;
        std::vector<std::string> expected = before;
        // Builds the expected order from the uids read before the call, so the test does not
        // depend on where the counter stands after Destroy().
        expected.insert(expected.begin() + static_cast<long>(c.at), made->uid);
        EXPECT_EQ(uids(list), expected) << "pos " << c.pos;
        // The cue must point back to its list, whichever add operation made it.
        EXPECT_EQ(made->playlist, &list);
    }
}

TEST_F(ShowModel, MoveRotatesTheRangeBetweenOldAndNewIndex)
{
    struct Case {
        int from; // index of the moved cue; -1: a uid no cue has
        // Index the cue has after the move, not a gap to insert before. Moving 0 to 2 turns 1,2,3
        // into 2,3,1: the cues in between shift by one place. Unlike in the add operations, 3 and
        // -1 do not mean append here; the move is refused and the order stays as it was.
        int to;
        bool result;
        std::vector<int> order; // former positions, 1-based
    } cases[] = {
        {0, 2, true, {2, 3, 1}}, {2, 0, true, {3, 1, 2}}, {1, 0, true, {2, 1, 3}}, {1, 2, true, {1, 3, 2}},
        {1, 1, true, {1, 2, 3}}, {0, 3, false, {1, 2, 3}}, {0, -1, false, {1, 2, 3}}, {-1, 0, false, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        project.Destroy();
        PlayList& list = threeCues();
        const std::vector<std::string> before = uids(list);
        const std::string uid = c.from < 0 ? "none" : before[static_cast<size_t>(c.from)];
        EXPECT_EQ(list.moveItemByUID(uid, c.to), c.result) << c.from << "->" << c.to;
        std::vector<std::string> expected;
        for (int i : c.order)
            expected.push_back(before[static_cast<size_t>(i - 1)]);
        EXPECT_EQ(uids(list), expected) << c.from << "->" << c.to;
    }
    // The call is logged even though it failed, because no cue has the uid "none".
    EXPECT_TRUE(logged("[BEGIN] PlayList : moveItemByUID(none,0)"));
}

TEST_F(ShowModel, RemoveDeletesOnlyTheFirstCueWithTheUid)
{
    PlayList& list = threeCues();
    // Makes a duplicate on purpose: the first and third cue now share one uid.
    list.items[2]->uid = list.items[0]->uid;
    // Raw pointers are kept because uids can no longer tell the first and third cue apart; only
    // object identity shows which one was removed.
    PlayListItem* second = list.items[1].get();
    PlayListItem* third = list.items[2].get();

    EXPECT_FALSE(list.removeItemByUID("none"));
    EXPECT_EQ(list.items.size(), 3u);
    // Although the uid is read from the third cue, the first one goes, since the search runs from
    // the front.
    EXPECT_TRUE(list.removeItemByUID(third->uid));
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].get(), second);
    EXPECT_EQ(list.items[1].get(), third);
    EXPECT_TRUE(logged("[BEGIN] PlayList : removeItemByUID(none)"));
}

TEST_F(ShowModel, LookupsFindTheFirstCueInPlaylistOrder)
{
    PlayList& a = threeCues();
    PlayList* b = project.addPlayList("B");
    PlayListItem* dupInB = b->addMedia("d.mov", false, -1);
    // The last two cues of this list and the one in B now share a uid. That also makes the
    // getNextUID() check at the end telling: the third cue is last and by its own position would
    // have no successor, but its uid is looked up first, which finds the second cue, whose
    // successor has uid "dup".
    a.items[1]->uid = "dup";
    a.items[2]->uid = "dup";
    dupInB->uid = "dup";

    // Starts at a value that neither lookup yields, so the test notices if the index is not
    // written. A hit stores the position, a miss stores -1.
    int index = 7;
    EXPECT_EQ(a.findItemByUID("dup", &index), a.items[1].get());
    EXPECT_EQ(index, 1);
    EXPECT_EQ(a.findItemByUID("DUP", &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(project.findItemByUID("dup"), a.items[1].get());
    // Uids must match exactly: neither letter case nor a trailing space is forgiven.
    EXPECT_EQ(project.findItemByUID("dup "), nullptr);
    // The successor of a duplicate is that of its first copy.
    EXPECT_EQ(a.items[2]->getNextUID(), "dup");
}

TEST_F(ShowModel, NextUidFollowsListOrderOrTheJump)
{
    PlayList* list = project.addPlayList("L");
    PlayListItem* first = list->addMedia("a.mov", false, -1);
    first->label = "start";
    PlayListItem* pause = list->addPause("", false, -1);
    PlayListItem* jump = list->addJump("", false, -1);
    PlayListItem* last = list->addMedia("z.mov", false, -1);
    // Gives the jump a label of its own, so that one case can lead back to the jump itself;
    // getNextUID() takes a single step and returns that uid without following it further.
    jump->label = "self";

    EXPECT_EQ(first->getNextUID(), pause->uid);
    EXPECT_EQ(pause->getNextUID(), jump->uid);
    EXPECT_EQ(last->getNextUID(), "");

    // For subtype "cue" the text is read as a 1-based number: leading blanks and a plus sign are
    // accepted and trailing text is ignored, so "3rd" is cue 3. With four cues, 0, -1, 5, plain
    // text and a number too large to hold lead nowhere. For "label" the text must match exactly.
    // Other subtypes, including "Cue", lead nowhere even with a valid number.
    struct Case {
        const char* subtype;
        const char* next_label;
        const PlayListItem* leadsTo;
    } cases[] = {
        {"cue", "1", first}, {"cue", "4", last}, {"cue", " \t+2", pause}, {"cue", "3rd", jump},
        {"cue", "0", nullptr}, {"cue", "-1", nullptr}, {"cue", "abc", nullptr}, {"cue", "5", nullptr},
        {"cue", "99999999999999999999", nullptr}, {"label", "start", first}, {"label", "self", jump},
        {"label", "Start", nullptr}, {"label", "nope", nullptr}, {"", "1", nullptr}, {"Cue", "1", nullptr},
    };
    for (const Case& c : cases) {
        // One jump is changed in place for all cases, so the target must be worked out on every
        // call and not remembered.
        jump->subtype = c.subtype;
        jump->next_label = c.next_label;
        EXPECT_EQ(jump->getNextUID(), c.leadsTo ? c.leadsTo->uid : "") << c.subtype << " " << c.next_label;
    }

    // A cue without a playlist has nothing to search, so even a well-formed jump must give an
    // empty uid.
    PlayListItem loose(nullptr);
    loose.type = "jump";
    loose.subtype = "cue";
    loose.next_label = "1";
    EXPECT_EQ(loose.getNextUID(), "");
}

TEST_F(ShowModel, TargetPathIsInheritedButNotItsName)
{
    // The nearest non-empty path wins: cue, then list, then project. With project "P", an empty
    // list and an empty cue, both see "P"; a path on the cue does not change what the list sees.
    struct Case {
        const char* project;
        const char* list;
        const char* cue;
        const char* listSees;
        const char* cueSees;
    } cases[] = {
        {"P", "L", "C", "L", "C"}, {"P", "L", "", "L", "L"}, {"P", "", "", "P", "P"},
        {"P", "", "C", "P", "C"},  {"", "", "", "", ""},
    };
    PlayList* list = project.addPlayList("");
    PlayListItem* cue = list->addMedia("a.mov", false, -1);
    list->target_name = "list name";
    for (const Case& c : cases) {
        project.target_path = c.project;
        list->target_path = c.list;
        cue->target_path = c.cue;
        EXPECT_EQ(list->getTargetPath(), c.listSees);
        EXPECT_EQ(cue->getTargetPath(), c.cueSees);
    }
    // The list has a target name, yet the cue's own stays empty: the name is not handed down along
    // with the path.
    EXPECT_EQ(cue->target_name, "");
}

TEST_F(ShowModel, FolderOperations)
{
    // The duplicate "/m/a" shows that a removal takes only the first match and leaves the later
    // one.
    project.mediaFolders = {"/m/a", "/m/b", "/m/a"};
    project.targetFolders = {"T1"};
    // Empties the captured log, so the comparison below can demand the exact set of lines.
    takeLines();

    EXPECT_FALSE(project.removeMediaFolder(""));
    EXPECT_FALSE(project.removeMediaFolder("/M/a"));
    EXPECT_TRUE(project.removeMediaFolder("/m/a"));
    EXPECT_EQ(project.mediaFolders, (std::vector<std::string>{"/m/b", "/m/a"}));
    // Only the unknown folder is reported. The empty name is refused without a log line, and the
    // successful removal logs nothing either.
    EXPECT_EQ(takeLines(), (std::vector<std::string>{"[ERROR] Project : Media folder (/M/a) not found"}));

    EXPECT_FALSE(project.addTargetFolder(""));
    // Adding a folder that is already present counts as success but stores no second copy; "t1"
    // differs in case and is therefore a new entry.
    EXPECT_TRUE(project.addTargetFolder("T1"));
    EXPECT_TRUE(project.addTargetFolder("t1"));
    EXPECT_EQ(project.targetFolders, (std::vector<std::string>{"T1", "t1"}));
    EXPECT_FALSE(project.removeTargetFolder(""));
    EXPECT_FALSE(project.removeTargetFolder("T2"));
    EXPECT_TRUE(project.removeTargetFolder("T1"));
    EXPECT_EQ(project.targetFolders, (std::vector<std::string>{"t1"}));
    // Target folders stay silent even when a removal fails, unlike media folders.
    EXPECT_TRUE(takeLines().empty());
}

TEST_F(ShowModel, ProbedCuesTakeTheAnswerOfTheFirstHandlerThatClaimsTheFile)
{
    PlayList* list = project.addPlayList("");
    takeLines();
    PlayListItem* media = list->addMedia("/clips/intro.mov", true, -1);
    EXPECT_EQ(media->type, "media");
    EXPECT_EQ(media->media_path, "/clips/intro.mov");
    EXPECT_EQ(media->media_name, "intro.mov");
    EXPECT_EQ(media->media_decoder, "fake");
    // The probed duration is stored as text with six decimals, so a comparison must use that exact
    // form.
    EXPECT_EQ(media->length, "12.500000");
    EXPECT_EQ(media->audio_level, "100");
    EXPECT_EQ(media->width, 1920);
    EXPECT_EQ(media->height, 1080);
    EXPECT_EQ(media->fps, 25.0);
    EXPECT_FALSE(media->loop);
    // Only the first line is checked, as probing may add lines after it.
    EXPECT_EQ(takeLines().front(), "[BEGIN] PlayList : addMedia(/clips/intro.mov,true,-1)");

    // No handler claims it: the cue is made anyway, with a zeroed record.
    PlayListItem* unknown = list->addMedia("/clips/notes.txt", true, 0);
    EXPECT_EQ(unknown->media_decoder, "");
    EXPECT_EQ(unknown->length, "0.000000");
    EXPECT_EQ(unknown->width, 0);
    EXPECT_EQ(unknown->fps, 0.0);
    // The level is "100" for a probed cue even when no handler knew the file.
    EXPECT_EQ(unknown->audio_level, "100");
    EXPECT_EQ(list->items[0].get(), unknown);

    // Has to be set before the pause is added, since the new cue is expected to loop.
    engine.config.pauseLoop = true;
    takeLines();
    PlayListItem* pause = list->addPause("", true, -1);
    EXPECT_EQ(pause->type, "pause");
    // An empty path is replaced by the blank source, while the name stays empty and the length is
    // "10", not a six-decimal duration.
    EXPECT_EQ(pause->media_path, "$[proc]/blank");
    EXPECT_EQ(pause->media_name, "");
    EXPECT_EQ(pause->length, "10");
    EXPECT_EQ(pause->audio_level, "100");
    EXPECT_TRUE(pause->loop);
    EXPECT_EQ(pause->width, 640);
    EXPECT_EQ(pause->height, 480);
    EXPECT_EQ(pause->fps, 60.0);
    EXPECT_EQ(pause->media_decoder, "fake");
    EXPECT_EQ(takeLines().front(), "[BEGIN] PlayList : addPause(,true,-1)");
}

TEST_F(ShowModel, UnprobedCuesAskNoHandler)
{
    PlayList* list = project.addPlayList("");
    PlayListItem* media = list->addMedia("dir/a.mov", false, -1);
    PlayListItem* pause = list->addPause("still.png", false, -1);
    PlayListItem* jump = list->addJump("2", false, -1);
    // The handler counts its probes, so zero proves that none of the three calls asked it.
    EXPECT_EQ(handler->probes, 0);
    for (PlayListItem* c : {media, pause, jump}) {
        EXPECT_EQ(c->length, "");
        EXPECT_EQ(c->audio_level, "");
        EXPECT_EQ(c->media_decoder, "");
        EXPECT_EQ(c->width, 0);
    }
    EXPECT_EQ(pause->media_path, "still.png");
    EXPECT_EQ(pause->media_name, "still.png");
    EXPECT_EQ(jump->type, "jump");
    EXPECT_EQ(jump->next_label, "2");
    // addJump() stores the target text but no subtype, so the jump leads nowhere until the caller
    // sets one. With "cue", the text "2" then means the second cue, the pause.
    EXPECT_EQ(jump->subtype, "");
    EXPECT_EQ(jump->getNextUID(), "");
    jump->subtype = "cue";
    EXPECT_EQ(jump->getNextUID(), pause->uid);
}

// Callers holding the show lock probe first, without it; the cue they add
// then must not ask the handlers again.
TEST_F(ShowModel, ProbedRecordIsTakenAsGiven)
{
    const orx::MediaFileInfo media = PlayList::probeMedia(engine.mediaManager, "x.mov");
    const orx::MediaFileInfo blank = PlayList::probePause(engine.mediaManager, "");
    // One probe for the media file and one for the blank pause; the count must still be 2 after
    // both cues are added.
    EXPECT_EQ(handler->probes, 2);
    PlayList* list = project.addPlayList("");
    PlayListItem* m = list->addProbedMedia("x.mov", media, -1);
    PlayListItem* p = list->addProbedPause("", blank, 0);
    EXPECT_EQ(handler->probes, 2);
    EXPECT_EQ(m->length, "12.500000");
    EXPECT_EQ(m->width, 1920);
    EXPECT_EQ(p->width, 640);
    EXPECT_EQ(p->length, "10");
    EXPECT_EQ(list->items[0].get(), p);
    // The log shows the same line as an addMedia() call with probing on, so the two ways of adding
    // cannot be told apart there.
    EXPECT_TRUE(logged("[BEGIN] PlayList : addMedia(x.mov,true,-1)"));
    EXPECT_TRUE(logged("[BEGIN] PlayList : addPause(,true,0)"));
}

TEST_F(ShowModel, JumpsResolveToAPlayableCueOrEndWithoutLooping)
{
    PlayList* list = project.addPlayList("");
    PlayListItem* media = list->addMedia("a.mov", false, -1); // cue 1
    PlayListItem* self = list->addJump("self", false, -1);    // cue 2
    self->subtype = "label";
    // The label equals the jump's own target text, making the shortest possible loop: 2 to 2.
    self->label = "self";
    PlayListItem* ping = list->addJump("4", false, -1); // cue 3
    ping->subtype = "cue";
    PlayListItem* pong = list->addJump("3", false, -1); // cue 4
    pong->subtype = "cue";
    // Enters the loop 4, 3, 4 from outside and never comes back to cue 5. Comparing only with the
    // starting cue would therefore not end the search.
    PlayListItem* toPong = list->addJump("4", false, -1); // cue 5, into the pair
    toPong->subtype = "cue";
    // Two jumps in a row that do end at a playable cue: 6 to 7 to 1.
    PlayListItem* chain = list->addJump("7", false, -1); // cue 6
    chain->subtype = "cue";
    PlayListItem* toMedia = list->addJump("1", false, -1); // cue 7
    toMedia->subtype = "cue";
    PlayListItem* nowhere = list->addJump("99", false, -1); // cue 8
    nowhere->subtype = "cue";
    takeLines();

    EXPECT_EQ(list->resolveJumps(media), media);
    EXPECT_EQ(list->resolveJumps(chain), media);
    // A jump without a target, like a null start, ends quietly with null; only loops are reported
    // as errors.
    EXPECT_EQ(list->resolveJumps(nowhere), nullptr);
    EXPECT_EQ(list->resolveJumps(nullptr), nullptr);
    EXPECT_TRUE(takeLines().empty());

    EXPECT_EQ(list->resolveJumps(self), nullptr);
    EXPECT_EQ(list->resolveJumps(ping), nullptr);
    EXPECT_EQ(list->resolveJumps(toPong), nullptr);
    // Each error names the jump the search started from, not the cue at which the loop was
    // noticed.
    EXPECT_EQ(takeLines(), (std::vector<std::string>{
                               "[ERROR] PlayList : Jump from " + self->uid + " reaches no media or pause cue",
                               "[ERROR] PlayList : Jump from " + ping->uid + " reaches no media or pause cue",
                               "[ERROR] PlayList : Jump from " + toPong->uid + " reaches no media or pause cue",
                           }));
}

} // namespace
