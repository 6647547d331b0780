// The element tree without GL: children, names, options, messages,
// callbacks, focus and what destruction leaves behind.
#include "tb-ui/core/Canvas.h"
#include "tb-ui/core/Div.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tbui;

namespace {

// Records what it receives and answers as told.
class Probe : public Div {
public:
    // The answer OnSetFocus gives; a test flips it to make the element refuse the focus.
    bool acceptFocus = true;
    bool releaseFocus = true;
    // Messages are stored as copies, so their text and pointers can be checked after the send has
    // returned.
    std::vector<e_msg> got;
    // Probes can share one log, which then shows the order of calls between them. Null means
    // nothing is logged.
    std::vector<std::string>* log = nullptr;

    // Returning true is what makes the sender's SendMsg or SendStrMsg report success.
    bool OnMsg(e_msg* m) override
    {
        got.push_back(*m);
        return true;
    }
    // The call is logged before the answer is given, so a refusal leaves a trace too.
    bool OnSetFocus(Div*) override
    {
        if (log)
            log->push_back(name + ".set");
        return acceptFocus;
    }
    bool OnKillFocus(Div*) override
    {
        if (log)
            log->push_back(name + ".kill");
        return releaseFocus;
    }
};

// Creates an element on the heap and attaches it to the parent through Create. The type parameter
// lets a test get a Probe back and set its answers without a cast.
template <class T = Div>
T* make(const char* name, Div* parent, unsigned long opt = 0)
{
    T* d = new T;
    d->Create(name, parent, 0, 0, 10, 10, nullptr, opt, "");
    return d;
}

// Lists the names in child order, so one comparison checks both which children there are and how
// they are ordered.
std::vector<std::string> names(Div* d)
{
    std::vector<std::string> out;
    for (int i = 0; i < d->dGetChildrenCount(); ++i)
        out.push_back(d->dGetChild(i)->dGetName());
    return out;
}

} // namespace

TEST(DivTree, AddReAddDetachAndMoveToFront)
{
    Div root;
    Div* a = make("a", &root);
    Div* b = make("b", &root);
    Div* c = make("c", &root);
    EXPECT_EQ(names(&root), (std::vector<std::string>{"a", "b", "c"}));

    // Re-adding keeps the order and shows the child at once.
    a->dHide();
    // A half-faded target is set so the next call has something to override: showing at once puts
    // both the current and the target opacity to 1, leaving no fade to run.
    a->targetOpacity = 0.3;
    EXPECT_EQ(root.dAddChild(a, true), a);
    EXPECT_EQ(names(&root), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(a->opacity, 1.0);
    EXPECT_EQ(a->targetOpacity, 1.0);

    // Moving to another parent leaves the first one's list.
    Div* other = make("other", &root);
    // No detach is needed first: a,b,c,other becomes a,c,other as b changes parent.
    other->dAddChild(b, false);
    EXPECT_EQ(names(&root), (std::vector<std::string>{"a", "c", "other"}));
    EXPECT_EQ(b->dGetParent(), other);
    EXPECT_FALSE(other->dMoveChildToFront(b)) << "a single child";

    // The front is the end of the list: a,c,other turns into c,other,a.
    EXPECT_TRUE(a->dMoveToFront());
    EXPECT_EQ(names(&root), (std::vector<std::string>{"c", "other", "a"}));
    // b now belongs to other, so root refuses to move it, just as it refuses null.
    EXPECT_FALSE(root.dMoveChildToFront(b));
    EXPECT_FALSE(root.dMoveChildToFront(nullptr));

    EXPECT_EQ(root.dGetChildIndex(b), -1);
    EXPECT_EQ(root.dGetChild(-1), nullptr);
    // Three children are left, so index 3 is the first one past the end.
    EXPECT_EQ(root.dGetChild(3), nullptr);
    EXPECT_EQ(root.dAddChild(nullptr, true), nullptr);

    // Detaching clears the child's parent but does not destroy it, so the test deletes c itself. A
    // second detach finds no such child and reports false.
    EXPECT_TRUE(root.dDetachChild(c));
    EXPECT_EQ(c->dGetParent(), nullptr);
    EXPECT_FALSE(root.dDetachChild(c));
    delete c;

    // Deleting a child takes it out of its parent's list.
    delete a;
    EXPECT_EQ(names(&root), (std::vector<std::string>{"other"}));
}

TEST(DivTree, NamesTextsAndEnable)
{
    Div root;
    make("a", &root)->setText("x");
    make("n", &root)->setText("42");
    make("f", &root)->setText("2.5");
    make("b", &root);
    // A second child named a is accepted; lookups by name go on returning the earlier one.
    Div* dup = make("a", &root);
    (void)dup;

    EXPECT_EQ(root.child("a"), root.dGetChild(0)) << "the first of a name";
    EXPECT_EQ(root["n"], root.dGetChild(1));
    EXPECT_EQ(root.dGetChildByName("none"), nullptr);
    // The search starts from the parent of b, so an element can find its siblings by name.
    EXPECT_EQ(root.child("b")->dGetChildByNameInParent("n"), root["n"]);
    // The links are given as names and the setters return the element, which allows the chain. The
    // getters below turn each name into the sibling that bears it.
    root["a"]->setNextNode("n")->setPrevNode("f");
    EXPECT_EQ(root["a"]->getNextNodeDiv(), root["n"]);
    EXPECT_EQ(root["a"]->getPrevNodeDiv(), root["f"]);

    // The default is for a missing child, not for unreadable text: the child a exists with the
    // text x, which converts to 0, while none gives 7.
    EXPECT_EQ(root.chTexti("a", 7), 0);
    EXPECT_EQ(root.chTexti("none", 7), 7);
    EXPECT_EQ(root.chTexti("n", 7), 42);
    EXPECT_DOUBLE_EQ(root.chTextf("f", 1.0), 2.5);
    // The addresses are compared: a missing child yields a reference to the shared empty string,
    // so the caller gets a valid object and not a temporary.
    EXPECT_EQ(&root.chText("none"), &Div::__empty);
    EXPECT_TRUE(root.setChildText("b", "hi"));
    EXPECT_EQ(root.chText("b"), "hi");
    EXPECT_FALSE(root.setChildText("none", "hi"));
    EXPECT_EQ(root.setDivText("none", "x"), nullptr);

    // A named child, then every child.
    root.dEnableChild(false, "b,@all,n");
    for (int i = 0; i < root.dGetChildrenCount(); ++i)
        EXPECT_TRUE(root.dGetChild(i)->IsDisabled()) << i;
    // The empty name between the commas matches no child and does not end the list: n after it is
    // enabled, and f, which is not named, stays disabled.
    root.dEnableChild(true, "b,,n");
    EXPECT_TRUE(root["b"]->IsEnabled());
    EXPECT_TRUE(root["n"]->IsEnabled());
    EXPECT_TRUE(root["f"]->IsDisabled());

    // An empty part between commas is kept, but one after the last comma is dropped. An empty text
    // gives no parts at all, not one empty part.
    EXPECT_EQ(splitAtCommas("a,,b,"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(splitAtCommas("").empty());
}

TEST(DivTree, CreateOptionsAndWCreate)
{
    Div root;
    // With the hidden option both opacities start at 0, so the element is invisible and has no
    // fade towards visible waiting. The option itself stays in the stored bits.
    Div* hidden = make("h", &root, DIV_CREATE_HIDDEN | DIV_CLIP);
    EXPECT_EQ(hidden->opacity, 0.0);
    EXPECT_EQ(hidden->targetOpacity, 0.0);
    EXPECT_FALSE(hidden->dIsVisible());
    EXPECT_EQ(hidden->dGetOpt(), DIV_CREATE_HIDDEN | DIV_CLIP);
    // The return value is the set of options left after the removal.
    EXPECT_EQ(hidden->dRemoveOpt(DIV_CLIP), DIV_CREATE_HIDDEN);
    hidden->dSetOpt(DIV_MODAL);
    EXPECT_TRUE(hidden->dIsModal());
    Div* inner = make("i", hidden);
    // The question is about the ancestors: inner sits in a modal element, while hidden is modal
    // itself but its parent is not.
    EXPECT_TRUE(inner->dIsParentModal());
    EXPECT_FALSE(hidden->dIsParentModal());

    Div* w = Div::wCreate(&root, 1, 2, 30, 40);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->dGetParent(), &root);
    EXPECT_EQ(w->reqSize[0], 30.0f);
    EXPECT_EQ(w->reqPos[1], 2.0f);
    EXPECT_TRUE(w->dDestroy());
    // The one child left is h; i hangs below h and is not counted by root.
    EXPECT_EQ(root.dGetChildrenCount(), 1);
    EXPECT_TRUE(root.dIsClass("tbui::Div"));
    EXPECT_TRUE(root.dIsBaseClass("tbui::Div"));
}

TEST(DivTree, CopyStartsDetachedWithoutChildren)
{
    Div root;
    Div* a = make("a", &root);
    make("kid", a)->setText("k");
    a->setText("t");
    {
        // The inner scope ends the lives of the copies before the original is checked again, so
        // shared children would show up as damage to a.
        Div copy(*a);
        EXPECT_EQ(copy.dGetParent(), nullptr);
        EXPECT_EQ(copy.dGetChildrenCount(), 0);
        EXPECT_EQ(copy.getText(), "t");
        Div assigned;
        make("own", &assigned);
        // Assignment takes over the name but leaves the tree links alone.
        assigned = *a;
        EXPECT_EQ(assigned.dGetChildrenCount(), 1) << "keeps its own children";
        EXPECT_EQ(assigned.dGetName(), "a");
    }
    // The original's child survived the copies' destruction.
    EXPECT_EQ(a->chText("kid"), "k");
    // Neither copy joined the parent of a, so root still has its one child.
    EXPECT_EQ(root.dGetChildrenCount(), 1);
}

TEST(DivMessages, SendToTargetOrParent)
{
    Probe parent;
    Div* kid = make("kid", &parent);
    Probe target;

    // A null target sends the message to the parent, with the sender filled in as from.
    EXPECT_TRUE(kid->SendMsg(1000, nullptr, 1, &parent, 2, kid));
    ASSERT_EQ(parent.got.size(), 1u);
    EXPECT_EQ(parent.got[0].msg, 1000u);
    EXPECT_EQ(parent.got[0].from, kid);
    EXPECT_EQ(parent.got[0].n1, 1u);
    EXPECT_EQ(parent.got[0].p2, kid);

    // With a target given, the parent is passed over. The text is either formatted as by printf or
    // taken from a string as it is.
    EXPECT_TRUE(kid->SendStrMsg(1010, &target, "v=%d", 5));
    EXPECT_TRUE(kid->SendStrMsg(1011, &target, std::string("text")));
    ASSERT_EQ(target.got.size(), 2u);
    EXPECT_EQ(target.got[0].str, "v=5");
    EXPECT_EQ(target.got[1].str, "text");
    EXPECT_EQ(target.got[1].n1, 0u);

    // No target and no parent leaves nobody to receive the message, so the three forms report
    // false.
    Div orphan;
    EXPECT_FALSE(orphan.SendMsg(1, nullptr));
    EXPECT_FALSE(orphan.SendStrMsg(1, nullptr, std::string("x")));
    EXPECT_FALSE(orphan.SendStrMsg(1, nullptr, "%s", "x"));
}

// The formatted forms cut at their buffer instead of writing past it.
TEST(DivMessages, FormattedTextsAreCutWithinTheirBuffer)
{
    const std::string longText(6000, 'q');
    Probe parent;
    Div* kid = make("kid", &parent);
    // 4095 characters remain of 6000, which leaves room for the terminating zero in 4096 bytes.
    EXPECT_EQ(kid->setFormatText("%s", longText.c_str()).size(), 4095u);
    // The exclamation mark comes after the cut and is lost, so the received text is 4095 letters
    // q.
    EXPECT_TRUE(kid->SendStrMsg(1, nullptr, "%s!", longText.c_str()));
    ASSERT_EQ(parent.got.size(), 1u);
    EXPECT_EQ(parent.got[0].str, longText.substr(0, 4095));
    EXPECT_EQ(kid->setFormatText("%d-%s", 3, "x"), "3-x");
}

TEST(DivMessages, CallbacksKeepTheFirstAndSkipEmptyOnes)
{
    Div d;
    std::vector<int> calls;
    // A second callback under the same name is ignored, not swapped in, so one call adds a single
    // 1.
    d.setCB("x", [&] { calls.push_back(1); });
    d.setCB("x", [&] { calls.push_back(2); });
    d.callCB("x");
    d.callCB("none");
    EXPECT_EQ(calls, (std::vector<int>{1}));

    // Calling an empty std::function would throw std::bad_function_call, so callCB has to test it
    // first.
    d.setCB("empty", std::function<void()>());
    EXPECT_NO_THROW(d.callCB("empty"));
}

TEST(DivFocus, AcceptRefuseAndDestruction)
{
    // Declared before the canvas, so it is still there when the canvas is destroyed.
    std::vector<std::string> log;
    Canvas canvas;
    auto* a = make<Probe>("a", &canvas);
    auto* b = make<Probe>("b", &canvas);
    a->log = b->log = &log;
    Div loose;
    EXPECT_FALSE(loose.dSetFocus()) << "no canvas";
    EXPECT_FALSE(loose.dKillFocus());

    EXPECT_TRUE(a->dSetFocus());
    EXPECT_TRUE(a->dHasFocus());
    EXPECT_FALSE(a->dSetFocus()) << "already the focus";

    // b refuses: a has agreed to let go, yet keeps the focus.
    b->acceptFocus = false;
    // True here does not mean the focus has moved. a is asked to let go first, then b is asked to
    // take it; after b declines, a remains the focus without a second a.set.
    EXPECT_TRUE(b->dSetFocus());
    EXPECT_EQ(canvas.focus, a);
    EXPECT_EQ(log, (std::vector<std::string>{"a.set", "a.kill", "b.set"}));

    // a holds on to it.
    a->releaseFocus = false;
    b->acceptFocus = true;
    // This time the refusal comes from the holder, and the call reports false although b would
    // accept.
    EXPECT_FALSE(b->dSetFocus());
    EXPECT_EQ(canvas.focus, a);

    // The call is made on b while a has the focus: it empties the canvas's focus all the same, and
    // a's refusal to release does not stop it.
    EXPECT_TRUE(b->dKillFocus());
    EXPECT_EQ(canvas.focus, nullptr);

    EXPECT_TRUE(b->dSetFocus());
    EXPECT_EQ(b->dGetCanvas(), &canvas);
    // The canvas holds a plain pointer, so the destructor has to clear it or it would dangle.
    delete b;
    EXPECT_EQ(canvas.focus, nullptr);
}

TEST(DivFocus, DestructionLeavesModalStackAndCapture)
{
    Canvas canvas;
    Div* modal = make("m", &canvas, DIV_MODAL);
    Div* closer = make("c", &canvas, DIV_CLOSE_OUTSIDE);
    Div* plain = make("p", &canvas);
    // The stack and the capture are filled by hand, without opening anything. modal appears twice
    // to show how many entries its destruction removes.
    canvas.modalStack = {modal, closer, modal};
    canvas.capture = closer;
    canvas.captureCode = 0x1011;

    delete modal;
    EXPECT_EQ(canvas.modalStack, (std::vector<Div*>{closer, modal})) << "first occurrence only";
    // The entry left behind refers to the deleted element. It was compared as an address and is
    // dropped before the next destruction looks at the stack.
    canvas.modalStack.pop_back();
    // An element that closes on an outside click leaves the stack like a modal one; as the holder
    // of the capture it also resets the pointer and the code together.
    delete closer;
    EXPECT_TRUE(canvas.modalStack.empty());
    EXPECT_EQ(canvas.capture, nullptr);
    EXPECT_EQ(canvas.captureCode, 0u);
    EXPECT_EQ(plain->dGetInstance(), nullptr);
}
