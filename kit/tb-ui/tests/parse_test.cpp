// Style sources into trees, the node lookups, and colour and font nodes.
#include "tb-ui/res/Color.h"
#include "tb-ui/res/Image.h"
#include "tb-ui/res/Node.h"
#include "tb-ui/res/SrcFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tbui::res;

namespace {

// Process takes bytes, so the text is copied into a vector first. The caller owns the returned
// tree, which is read after the local SrcFile is gone. No line break is added here: a text whose
// last line lacks one loses that line, so the sources below end in "\n" unless that loss is the
// point.
std::unique_ptr<Node> parse(const std::string& text, bool* ok = nullptr)
{
    auto root = std::make_unique<Node>("root");
    std::vector<uint8_t> bytes(text.begin(), text.end());
    SrcFile src;
    bool r = src.Process(root.get(), bytes);
    if (ok)
        *ok = r;
    return root;
}

// One line per node below the root: its path, "=value" and " func(a|b)".
std::string dump(Node* root)
{
    std::vector<Node::e_repitem> items;
    root->generateReport(items, 0);
    std::string out;
    // Entry 0 of the report is the root itself, so the walk starts at 1. A child with an empty
    // name still prints its empty path, which is why "k: {" gives "k" followed by a blank line.
    for (size_t i = 1; i < items.size(); ++i) {
        Node* n = items[i].node;
        out += items[i].path;
        if (!n->valueText.empty())
            out += "=" + n->valueText;
        if (n->hasFunc()) {
            out += " " + n->func + "(";
            // The bar goes before each parameter but the first, which makes empty parameters
            // visible: g(,a) prints as g(|a). A list with one empty parameter would print the same
            // as an empty list.
            for (size_t k = 0; k < n->par.items.size(); ++k)
                out += (k ? "|" : "") + n->par.items[k];
            out += ")";
        }
        out += "\n";
    }
    return out;
}

// Prints one "number: text" line per entry of this node's own list. The tests pass the root, where
// the messages of nested blocks are found too.
std::string errors(Node* root)
{
    std::string out;
    for (const SrcLine& e : root->errors)
        out += std::to_string(e.number) + ": " + e.text + "\n";
    return out;
}

} // namespace

// These sources must all parse without an error, including those where text is dropped, such as an
// unterminated last line or bytes glued to a closing quote.
TEST(StyleSource, StatementsIntoTrees)
{
    // A value ends at the first blank, so "k: a b" gives k=a and a separate node b, and "1, 2"
    // splits after its comma. A '#' makes a comment only as the first non-blank of a line; later
    // it is a word of its own. Inside a raw block it is plain text, and the block's line breaks
    // become CR LF: "x\n  # y\n" is stored as "x\r\n  # y\r\n".
    struct Case {
        const char* name;
        std::string text, tree;
    } cases[] = {
        {"key then two words", "k: a b\n", "k=a\nb\n"},
        {"list with a blank after the comma", "k: 1, 2\n", "k=1,\n2\n"},
        {"list without blanks", "k: 1,2,3\n", "k=1,2,3\n"},
        {"# after a statement starts flags", "k: v # a\n", "k=v\n#\na\n"},
        {"whole-line comment", "  # k: v\nx\n", "x\n"},
        {"value on a later line", "k:\n\n# c\nv\n", "k=v\n"},
        {"value after trailing blanks", "k:  \nv\n", "k=v\n"},
        {"empty parameter list", "f: rgb()\n", "f rgb()\n"},
        {"leading empty parameter", "f: g(,a)\n", "f g(|a)\n"},
        {"empty parameter between", "f: g(a,,b)\n", "f g(a||b)\n"},
        {"blanks separate parameters", "f: g(a b ,c)\n", "f g(a|b|c)\n"},
        {"parameter list over lines", "f: g(a,\n  b)\n", "f g(a|b)\n"},
        {"parameter ending its line is dropped", "f: g(a\n)\n", "f g()\n"},
        {"function without a key takes the last key", "k: v\ng(x)\n", "k=v\nk g(x)\n"},
        {"function before any key", "g(x)\n", " g(x)\n"},
        {"key then block", "k: {\n}\n", "k\n\n"},
        {"empty block", "b {\n}\n", "b\n"},
        {"nested blocks", "a { b { c: 1 } d }\ne\n", "a\na.b\na.b.c=1\na.d\ne\n"},
        {"duplicates kept in order", "a: 1\na: 2\n", "a=1\na=2\n"},
        {"quoted text, glued bytes dropped", "k: \"x y\"z w\n", "k=x y\nw\n"},
        {"unclosed quote takes the rest", "k: \"ab c\n", "k=\"ab c\n"},
        {"quoted parameter", "f: g(\"a, b\",c)\n", "f g(a, b|c)\n"},
        {"raw block on one line", "k: !<[[a {b}]]>\n", "k=a {b}\n"},
        {"raw block over lines", "k: !<[[x\n  # y\n]]> z\n", "k=x\r\n  # y\r\n\nz\n"},
        {"raw parameter", "f: g(!<[[a)b]]>,c)\n", "f g(a)b|c)\n"},
        {"LF CR is one break, CR CR two", "a\n\rb\r\rc\r\n", "a\nb\nc\n"},
        {"last line without a break is ignored", "a\nb", "a\n"},
        {"no break at all", "a b c", ""},
        {"statements after a closing brace", "b { x } y\n", "b\nb.x\ny\n"},
        {"high bytes separate words", "a\xe4z\n", "a\nz\n"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        auto root = parse(c.text, &ok);
        EXPECT_TRUE(ok) << c.name << "\n" << errors(root.get());
        EXPECT_EQ(dump(root.get()), c.tree) << c.name;
        EXPECT_TRUE(root->errors.empty()) << c.name;
    }
}

TEST(StyleSource, ErrorsCarryTheOpenBlockAndItsLine)
{
    // The trees show how far each parse got. An extra '}' stops it, so b is missing after a=1; an
    // unfinished raw value or parameter leaves no node for its own key, while nodes finished
    // earlier stay.
    struct Case {
        const char* name;
        std::string text, errors, tree;
    } cases[] = {
        {"too many closing brackets", "a: 1\n}\nb\n",
         "-1: class tbui::res::Node / (root) : Too many closing brackets\n", "a=1\n"},
        {"closing bracket missing", "x\nblk {\n  in {\n  }\n", "1: class tbui::res::Node / (blk) : Closing bracket missing\n",
         "x\nblk\nblk.in\n"},
        {"raw value without end", "k: !<[[abc\nmore\n", "-1: class tbui::res::Node / (root) : STOP.   Error reading string\n",
         ""},
        {"raw parameter without end", "b {\nf: g(!<[[x\n", "0: class tbui::res::Node / (b) : STOP.   Error reading parameters for g\n",
         "b\n"},
        // A stray ')' is reported and stepped over; the parse goes on.
        {"stray closing parenthesis", "k: v)\nz\nf: g(a))\n",
         "-1: class tbui::res::Node / (root) : Unexpected ')'\n-1: class tbui::res::Node / (root) : Unexpected ')'\n",
         "k=v\nz\nf g(a)\n"},
        {"parenthesis right after a colon", "b {\nk:)\n}\n", "0: class tbui::res::Node / (b) : Unexpected ')'\n",
         "b\nb.k\n"},
    };
    for (const Case& c : cases) {
        bool ok = true;
        auto root = parse(c.text, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(errors(root.get()), c.errors) << c.name;
        EXPECT_EQ(dump(root.get()), c.tree) << c.name;
    }
    bool ok = true;
    parse("", &ok);
    EXPECT_FALSE(ok) << "an empty text";
    // A null root is refused with a plain false even though the text itself would parse.
    SrcFile src;
    std::vector<uint8_t> bytes{'a', '\n'};
    EXPECT_FALSE(src.Process(nullptr, bytes));
}

// Covers the two kinds of lookup on one tree: those that compare a child's whole name, and those
// that split their argument at points and walk down.
TEST(NodeLookups, DirectAndDottedNamesFlagsAndNumbers)
{
    auto root = parse("n: 12px\np: px\nbig: 12345678901\nf: 2.5e\nlist: 1,x,3\nblk {\n  k: 5\n  flag\n  "
                      "kv: yes\n}\ndot.ted: 1\ndup: a\ndup: b\n");
    Node* r = root.get();
    // Trailing letters after a number are ignored. Without leading digits, or with a number too
    // large for an int, the caller's default comes back, here -1.
    EXPECT_EQ(r->value1i("n", -1), 12);
    EXPECT_EQ(r->value1i("p", -1), -1);
    EXPECT_EQ(r->value1i("big", -1), -1);
    // The dangling exponent letter is dropped and 2.5 remains.
    EXPECT_EQ(r->value1f("f", -1), 2.5f);
    std::vector<float> fv;
    // An element that is no number becomes 0, not the default 9. With 0 as the count the result
    // has as many elements as the list.
    EXPECT_TRUE(r->valuefv(fv, "list", 0, 9));
    EXPECT_EQ(fv, (std::vector<float>{1, 0, 3}));
    std::vector<int> iv;
    // With a count of 3 the single element 5 is followed by the default 7 twice.
    EXPECT_TRUE(r->valueiv(iv, "blk.k", 3, 7));
    EXPECT_EQ(iv, (std::vector<int>{5, 7, 7}));
    EXPECT_FALSE(r->valueiv(iv, "blk.none", 3, 7));

    // Direct-child lookups take no dotted names; path lookups do.
    EXPECT_EQ(r->value("blk.k", "def"), "def");
    EXPECT_FALSE(r->hasValue("blk.k"));
    EXPECT_TRUE(r->has("blk.k"));
    // This node's own name contains the point. The direct lookup compares the name as a whole and
    // finds it; the path lookup looks for "ted" inside "dot" and finds nothing.
    EXPECT_TRUE(r->hasValue("dot.ted"));
    EXPECT_FALSE(r->has("dot.ted"));
    // Of two children with the same name the first in source order answers.
    EXPECT_EQ(r->value("dup", ""), "a");

    Node* blk = r->getByName("blk");
    EXPECT_TRUE(blk->hasFlag("flag"));
    EXPECT_TRUE(blk->hasFlag("kv")) << "a keyed value without children is a flag";
    // A node with children is a block and does not count as a flag.
    EXPECT_FALSE(r->hasFlag("blk"));
    EXPECT_EQ(r->splitNodeValue("list", ',').items, (std::vector<std::string>{"1", "x", "3"}));

    EXPECT_EQ(r->findNode("blk.flag")->getPath(), "blk.flag");
    EXPECT_EQ(blk->getPath(), "blk");
    EXPECT_EQ(r->getPath(), "");
    // getPath and findNodeFromRoot are inverse for nodes below the root. The root is the
    // exception: its path is empty, and an empty path finds nothing.
    EXPECT_EQ(r->findNodeFromRoot(r->findNode("blk.kv")->getPath()), r->findNode("blk.kv"));
    EXPECT_EQ(r->findNode(""), nullptr);
    EXPECT_EQ(r->findNode("blk."), blk) << "a trailing point adds no part";
}

// An alias may lead to another alias, but the chain is followed for two steps only: two -> one ->
// red still resolves, three -> two -> one -> red does not.
TEST(NodeLookups, ColourAliasesFollowTwoHops)
{
    auto root = parse("red: #f00\none: red\ntwo: one\nthree: two\nmissing: nowhere\n");
    // Preprocess gives the nodes their types and has to run before the Process calls, as it does
    // in the other tests of typed nodes.
    root->Preprocess(0);
    for (Node* c : root->children)
        c->Process();
    Node* r = root.get();
    // Exact comparison is fine here, since the channels are only ever 0 or 1. color() hands back
    // four floats even when nothing is found, so the result is read without a null check.
    auto is = [](float* c, float red, float a) { return c[0] == red && c[1] == 0 && c[2] == 0 && c[3] == a; };
    EXPECT_TRUE(is(r->color("red"), 1, 1));
    EXPECT_TRUE(is(r->color("one"), 1, 1));
    EXPECT_TRUE(is(r->color("two"), 1, 1));
    EXPECT_TRUE(is(r->color("three"), 0, 0)) << "three hops find nothing";
    EXPECT_TRUE(is(r->color("missing"), 0, 0));
    EXPECT_TRUE(is(r->color("absent"), 0, 0)) << "transparent black, not white";
}

TEST(ColourNodes, CodesAndFunctions)
{
    // One hex digit per channel is doubled, so 8 becomes 0x88. In "#abcg" the three hex digits
    // count and the g is ignored, whereas "#abcd" below is no colour at all. The rgba form scales
    // alpha by 255 like the other channels, so an alpha of 1 is 1/255, while hsla and rgbaf take
    // it as it is. Missing parameters are 0, also the alpha of rgba. The float forms are not
    // clamped, and hues wrap: -120 is 240, blue.
    struct Case {
        std::string src;
        float r, g, b, a;
    } cases[] = {
        {"c: #fff", 1, 1, 1, 1},
        {"c: #0f8", 0, 1, 0x88 / 255.f, 1},
        {"c: #336699", 0.2f, 0.4f, 0.6f, 1},
        {"c: #abcg", 0xaa / 255.f, 0xbb / 255.f, 0xcc / 255.f, 1},
        {"c: rgba(255,0,0,255)", 1, 0, 0, 1},
        {"c: rgba(255,0,0,1)", 1, 0, 0, 1 / 255.f},
        {"c: rgbaf(0,0.5,1,0.25)", 0, 0.5f, 1, 0.25f},
        {"c: rgb(0,255)", 0, 1, 0, 1},
        {"c: rgba(10,20,30)", 10 / 255.f, 20 / 255.f, 30 / 255.f, 0},
        {"c: rgbf(0.5,2,-1)", 0.5f, 2, -1, 1},
        {"c: hsl(0,100,50)", 1, 0, 0, 1},
        {"c: hsl(120,100,50)", 0, 1, 0, 1},
        {"c: hsl(240,100,50)", 0, 0, 1, 1},
        {"c: hsl(360,100,50)", 1, 0, 0, 1},
        {"c: hsl(720,100,50)", 1, 0, 0, 1},
        {"c: hsla(-120,100,50,0.5)", 0, 0, 1, 0.5f},
    };
    for (const Case& c : cases) {
        auto root = parse(c.src + "\n");
        root->Preprocess(0);
        Node* n = root->getByName("c");
        // An assertion that ends the test, because the static_cast below relies on the node being
        // a Color.
        ASSERT_TRUE(dynamic_cast<Color*>(n)) << c.src;
        n->Process();
        const float* v = static_cast<Color*>(n)->rgba;
        EXPECT_NEAR(v[0], c.r, 1e-5) << c.src;
        EXPECT_NEAR(v[1], c.g, 1e-5) << c.src;
        EXPECT_NEAR(v[2], c.b, 1e-5) << c.src;
        EXPECT_NEAR(v[3], c.a, 1e-5) << c.src;
    }
    // Each of these stays an untyped node: wrong digit counts, no digits, no '#', or an unknown
    // function.
    for (const char* plain : {"c: #abcd\n", "c: #12345678\n", "c: #\n", "c: fff\n", "c: hsv(1,2,3)\n"}) {
        auto root = parse(plain);
        root->Preprocess(0);
        // typeid asks for exactly Node; a dynamic_cast to Node would also accept the derived
        // classes.
        EXPECT_EQ(typeid(*root->getByName("c")), typeid(Node)) << plain;
    }
}

TEST(TypedNodes, PreprocessTypesInPlaceAndReportsWithClassNames)
{
    // The blocks' positions matter: the numbers in the expected messages are zero-based lines of
    // this text, f1 on 1, f2 on 5, orphan on 25 and bad on 29.
    auto root = parse("a: 1\nf1 {\n font: x.ttf\n size: 0\n}\nf2 {\n font\n size: 9\n}\n"
                      "f3 {\n font\n font: hidden.ttf\n src: used.ttf\n size: 12\n bold\n}\n"
                      "pic {\n imgsrc: p.png\n grid: 16\n sec {\n img\n pos: 2,1\n size: 24\n }\n}\n"
                      "orphan {\n img\n size: 4\n}\nbad {\n img\n src: a\n size: 4\n}\nz: 2\n");
    root->Preprocess(0);
    for (Node* c : root->children)
        c->Process();
    std::vector<std::string> kinds;
    for (Node* c : root->children)
        kinds.push_back(c->className());
    // The order of the source is kept, and nodes that report an error still have their type:
    // orphan and bad are ImgSection all the same.
    EXPECT_EQ(kinds, (std::vector<std::string>{"class tbui::res::Node", "class tbui::res::Font",
                                               "class tbui::res::Font", "class tbui::res::Font",
                                               "class tbui::res::ImgSrc", "class tbui::res::ImgSection",
                                               "class tbui::res::ImgSection", "class tbui::res::Node"}));
    EXPECT_EQ(errors(root.get()),
              "1: class tbui::res::Font / (f1) : font: Invalid size (0)\n"
              "5: class tbui::res::Font / (f2) : No font path\n"
              "25: class tbui::res::ImgSection / (orphan) : img: img class must be child of imgsrc type or be "
              "defined by src:\n"
              "29: class tbui::res::ImgSection / (bad) : img: imsrc parent defined in src: is not of imgsrc type\n");
    // In f3 the bare "font" comes first and marks the node as a font without giving a path. It
    // hides the later "font: hidden.ttf", so the path is taken from src.
    auto* f3 = static_cast<Font*>(root->getByName("f3"));
    EXPECT_EQ(f3->path, "used.ttf");
    EXPECT_EQ(f3->size, 12);
    EXPECT_EQ(f3->style, 1u);
    auto* sec = dynamic_cast<ImgSection*>(root->findNode("pic.sec"));
    ASSERT_NE(sec, nullptr);
    // The section's position counts in cells of the parent's grid: 2,1 with a grid of 16 is pixel
    // 32,16. The single size 24 serves for both directions.
    EXPECT_EQ(sec->pixPos[0], 32);
    EXPECT_EQ(sec->pixPos[1], 16);
    EXPECT_EQ(sec->size[1], 24);
    EXPECT_EQ(root->findNode("pic.sec")->getParent(), root->getByName("pic"));
}

// "ver" lists which version sits in which column, 40 pixels apart from x = 1. Version 2 is second
// in 0,2,1 and lies at 1 + 40 = 41, version 1 is third at 81. Version 7 is not listed and takes
// the default column 3, 1 + 3 * 40 = 121.
TEST(TypedNodes, SectionVersions)
{
    auto root = parse("s {\n imgsrc: a.png\n v {\n img\n pos: 1,0\n size: 8\n hdist: 40\n ver: 0,2,1\n default: 3\n }\n}\n");
    root->Preprocess(0);
    for (Node* c : root->children)
        c->Process();
    auto* v = dynamic_cast<ImgSection*>(root->findNode("s.v"));
    ASSERT_NE(v, nullptr);
    for (auto [version, x] : std::vector<std::pair<int, int>>{{0, 1}, {1, 81}, {2, 41}, {7, 121}}) {
        int pos[2];
        v->getVerPos(pos, version);
        EXPECT_EQ(pos[0], x) << version;
        EXPECT_EQ(pos[1], 0);
    }
}

// The limit applies to the formatted message alone: 1023 characters of the 3000 remain, and the
// prefix with class and name comes on top. Without a parent the node stores the entry in its own
// list.
TEST(NodeErrors, LongMessagesAreCutAndDetachedNodesKeepTheirOwn)
{
    Node detached("lone");
    std::string huge(3000, 'x');
    EXPECT_FALSE(detached.error("%s", huge.c_str()));
    ASSERT_EQ(detached.errors.size(), 1u);
    EXPECT_EQ(detached.errors[0].text.size(), std::string("class tbui::res::Node / (lone) : ").size() + 1023);
}
