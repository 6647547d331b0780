/*
 * Checks the texts of a tbx object and the tree that such objects form. The operators <<= and >>=
 * attach and detach a child, and setparent does the same from the child's side, so the parent's
 * list and the child's parent pointer have to change together. The objects here are locals, and
 * the tests detach them before they go out of scope.
 */
#include "tbx.h"

#include <gtest/gtest.h>

#include <string>

TEST(TbxTexts, SettersFormatCutAndEmpty)
{
    tbx o("CtbxThing", nullptr);
    EXPECT_STREQ(o.type, "CtbxThing");
    EXPECT_STREQ(o.id, "");
    EXPECT_STREQ(o.basecontext, "tbx");

    o.setid("item%d", 42);
    EXPECT_STREQ(o.id, "item42");
    // A null format clears the text instead of being formatted.
    o.setid(nullptr);
    EXPECT_STREQ(o.id, "");
    EXPECT_EQ(o.isid(""), 1);

    // 31 characters is the most the subtype keeps; the two extra ones below are cut without an
    // error.
    const std::string exact(31, 'x');
    o.setsubtype("%s", exact.c_str());
    EXPECT_EQ(std::string(o.subtype), exact);
    o.setsubtype("%s", (exact + "yz").c_str());
    EXPECT_EQ(std::string(o.subtype), exact);
}

TEST(TbxTexts, TestsAreCaseSensitiveAndWhole)
{
    tbx o("CtbxThing", "a");
    EXPECT_EQ(o.istype("CtbxThing"), 1);
    EXPECT_EQ(o.istype("ctbxthing"), 0);
    EXPECT_EQ(o.istype("CtbxThing2"), 0);
    EXPECT_EQ(o.istype("CtbxThin"), 0);
}

TEST(TbxTree, SetParentAttachesOnceAndMovesBetweenParents)
{
    tbx a("P", "a"), b("P", "b"), c("C", "c");
    c.setparent(&a);
    // Attaching to the same parent again must not list the child twice.
    c.setparent(&a);
    EXPECT_EQ(a.getchildcount(), 1);
    EXPECT_EQ(c.parent, &a);

    c.setparent(&b);
    EXPECT_EQ(a.getchildcount(), 0);
    EXPECT_EQ(b.getchildcount(), 1);

    b >>= &c;
    EXPECT_EQ(c.parent, nullptr);
    EXPECT_EQ(b.getchildcount(), 0);
    c.setparent(nullptr);  // detached already: nothing to do
    EXPECT_EQ((b >>= &c), 0x10000000);

    a <<= &c;
    b <<= &c;  // attach takes it away from its old parent
    EXPECT_EQ(a.getchildcount(), 0);
    EXPECT_EQ(c.parent, &b);
    // Locals are destroyed in reverse order, c first, so b would be left listing a dead child.
    b >>= &c;
}

TEST(TbxTree, LookupsByTypeAndId)
{
    tbx root("Root", nullptr);
    tbx kids[5] = {{"Tex", "0"}, {"Font", "1"}, {"Tex", "2"}, {"Tex", "3"}, {"Font", "4"}};
    for (tbx& k : kids)
        root <<= &k;
    EXPECT_EQ(root.getchildcountbytype("Tex"), 3);
    // The index counts only children of that type: the Tex entries are kids 0, 2 and 3, so index 2
    // is kids[3].
    EXPECT_EQ(root.getchildbytype("Tex", 2), &kids[3]);
    EXPECT_EQ(root.getchildbytype("Tex", 3), nullptr);
    EXPECT_EQ(root.findchildbytypeandid("Font", "4"), &kids[4]);
    // Id "0" exists but on a Tex; type and id must match on the same child.
    EXPECT_EQ(root.findchildbytypeandid("Font", "0"), nullptr);
    for (tbx& k : kids)
        root >>= &k;
}

TEST(TbxTree, ClearInfoAndCopiesStartAfresh)
{
    tbx parent("P", nullptr), child("C", "x");
    child.setbasecontext("Custom");
    parent <<= &child;
    {
        tbx copy = parent;  // must not share (and later double-free) the storage
        EXPECT_EQ(copy.getchildcount(), 0);
    }
    EXPECT_EQ(parent.getchildbytype("C", 0), &child);

    parent >>= &child;
    child.setparent(&parent);
    child.clearinfo();  // forgets the parent link, detaches nothing
    EXPECT_STREQ(child.basecontext, "tbx");
    EXPECT_STREQ(child.type, "");
    EXPECT_EQ(child.parent, nullptr);
    EXPECT_EQ(parent.getchildcount(), 1);
    // The parent still lists the child although the child's own link is gone, so it has to be
    // taken out from the parent's side.
    parent >>= &child;
}
