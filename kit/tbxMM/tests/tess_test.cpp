/*
 * Cuts polygons into triangles and checks their number, the return codes and the area they cover.
 * Points go in with AddSrc after Create has set the room, Tesselate returns the triangle count or
 * a negative code, and GetTri hands out the corners. Where edges cross, the tessellator adds
 * auxiliary vertices of its own.
 */
#include "tbxMM/tbxGL_TriTess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct P {
    double x, y;
};

// A failed ASSERT leaves only this helper; the calling test goes on.
void addAll(CtbxGL_TriTess& t, const std::vector<P>& pts)
{
    for (const P& p : pts)
        ASSERT_NE(t.AddSrc(p.x, p.y, 0), nullptr);
}

const std::vector<P> kSquare {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

} // namespace

TEST(TriTess, RoomDecidesHowManyTrianglesCount)
{
    struct Case {
        int room;
        int triangles;
    };
    // The room counts triangle corners: the square needs 6 for its two triangles, while 4 or 5
    // hold just one whole triangle.
    for (const Case c : {Case {6, 2}, Case {4, 1}, Case {5, 1}}) {
        CtbxGL_TriTess t;
        ASSERT_EQ(t.Create(c.room), 0);
        addAll(t, kSquare);
        EXPECT_EQ(t.Tesselate(), c.triangles) << c.room;
        EXPECT_EQ(t.GetTriCount(), c.triangles);
        etbxGL_TRITESS_VERTEX* tri[3];
        EXPECT_EQ(t.GetTri(c.triangles - 1, tri), 0);
        EXPECT_EQ(t.GetTri(c.triangles, tri), 0x10000000);
        EXPECT_EQ(t.GetTri(-1, tri), 0x10000000);
    }
}

TEST(TriTess, RefusalsAndTheirCodes)
{
    CtbxGL_TriTess none;
    EXPECT_EQ(none.Tesselate(), -1);
    EXPECT_EQ(none.Create(0), 0x10000000);
    EXPECT_EQ(none.AddSrc(0, 0, 0), nullptr);

    CtbxGL_TriTess two;
    ASSERT_EQ(two.Create(8), 0);
    two.AddSrc(0, 0, 0);
    two.AddSrc(1, 0, 0);
    EXPECT_EQ(two.Tesselate(), -3);
    EXPECT_EQ(two.GetSrc(1)->x, 1);
    EXPECT_EQ(two.GetSrc(2), nullptr);

    CtbxGL_TriTess full;
    ASSERT_EQ(full.Create(2), 0);
    EXPECT_NE(full.AddSrc(0, 0, 0), nullptr);
    EXPECT_NE(full.AddSrc(0, 0, 0), nullptr);
    // The room limits the source points as well. Equal points are accepted until it is used up.
    EXPECT_EQ(full.AddSrc(0, 0, 0), nullptr);
}

TEST(TriTess, BowTieCrossesOnceAndAreasAddUp)
{
    CtbxGL_TriTess t;
    ASSERT_EQ(t.Create(16), 0);
    // The edges (0, 0)-(2, 2) and (2, 0)-(0, 2) cross at (1, 1), which becomes the one auxiliary
    // vertex.
    addAll(t, {{0, 0}, {2, 2}, {2, 0}, {0, 2}});
    EXPECT_EQ(t.Tesselate(), 2);
    ASSERT_EQ(t.GetAuxCount(), 1);
    EXPECT_DOUBLE_EQ(t.GetAux(0)->x, 1);
    EXPECT_DOUBLE_EQ(t.GetAux(0)->y, 1);

    // A concave 40-point star: the triangles cover the polygon exactly.
    std::vector<P> star;
    for (int i = 0; i < 40; ++i) {
        double a = i * 2 * M_PI / 40, r = i % 2 ? 0.4 : 1.0;
        star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    CtbxGL_TriTess s;
    // A polygon of 40 points without crossings gives 40 - 2 = 38 triangles of three corners.
    ASSERT_EQ(s.Create(3 * 38), 0);
    addAll(s, star);
    ASSERT_EQ(s.Tesselate(), 38);
    double polygon = 0, triangles = 0;
    for (size_t i = 0; i < star.size(); ++i) {
        const P &a = star[i], &b = star[(i + 1) % star.size()];
        // Sums twice the signed area, as the triangle loop sums twice each area; hence both are
        // halved in the comparison.
        polygon += a.x * b.y - b.x * a.y;
    }
    for (int i = 0; i < s.GetTriCount(); ++i) {
        etbxGL_TRITESS_VERTEX* v[3];
        ASSERT_EQ(s.GetTri(i, v), 0);
        triangles += std::fabs((v[1]->x - v[0]->x) * (v[2]->y - v[0]->y) - (v[2]->x - v[0]->x) * (v[1]->y - v[0]->y));
    }
    EXPECT_NEAR(triangles / 2, std::fabs(polygon) / 2, 1e-9);
}

TEST(TriTess, CrossingsBeyondTheAuxiliaryRoomStillGetVertices)
{
    // Every edge of a {40/17} star crosses many others: far more crossings
    // than the auxiliary array holds.
    CtbxGL_TriTess t;
    ASSERT_EQ(t.Create(600), 0);
    for (int i = 0; i < 40; ++i) {
        // 17 and 40 share no factor, so the steps reach each of the 40 points once.
        double a = (i * 17 % 40) * 2 * M_PI / 40;
        t.AddSrc(std::cos(a), std::sin(a), 0);
    }
    t.auxFree();
    int n = t.Tesselate();
    EXPECT_GT(n, 0);
    EXPECT_GT(t.GetAuxCount(), 40);
    for (int i = 0; i < t.GetTriCount(); ++i) {
        etbxGL_TRITESS_VERTEX* v[3];
        ASSERT_EQ(t.GetTri(i, v), 0);
        for (auto* p : v)
            EXPECT_LE(std::hypot(p->x, p->y), 1 + 1e-9);
    }
}
