// Layouts built from XML text into a paint manager without a window, then placed: the
// rules by which the skin's layouts put their controls.

#include <gtest/gtest.h>

#include "uilib/ui_parse.h"
#include "uilib/uilib.h"

namespace DuiLib {
namespace {

// Builds a layout from XML text into its own paint manager, which has no window, and keeps the
// root the builder returned.
struct Built {
    std::unique_ptr<CPaintManagerUI> pm = std::make_unique<CPaintManagerUI>();
    CControlUI* root = nullptr;

    // The DPI is set before the builder runs, so sizes in the XML are scaled as they are read;
    // SizesScaleWithTheDpi depends on this order. A null root, from an unknown or too deep
    // document, is not attached.
    explicit Built(const wchar_t* xml, int dpi = 96, IDialogBuilderCallback* callback = nullptr) {
        pm->SetDPI(dpi);
        CDialogBuilder builder;
        root = builder.Create(xml, nullptr, callback, pm.get());
        if (root != nullptr)
            pm->AttachDialog(root);
    }
    // Lays the whole tree out in a w by h rectangle at the origin; root must not be null, which is
    // why tests assert on it first.
    void Place(int w, int h) { root->SetPos(RECT{0, 0, w, h}, false); }
    // A missing name records a failure, with the name's length in the message, and returns an
    // all-zero rectangle, so the caller's checks fail instead of dereferencing null.
    RECT Pos(const wchar_t* name) {
        CControlUI* c = pm->FindControl(name);
        EXPECT_NE(c, nullptr) << std::wstring(name).size();
        return c != nullptr ? c->GetPos() : RECT{};
    }
};

void ExpectRect(const RECT& r, int l, int t, int rr, int b) {
    EXPECT_EQ(r.left, l);
    EXPECT_EQ(r.top, t);
    EXPECT_EQ(r.right, rr);
    EXPECT_EQ(r.bottom, b);
}

TEST(UiLayout, VerticalLayoutSharesWhatFixedChildrenLeave) {
    Built b(
        LR"(<Window size="300,200"><VerticalLayout inset="10,10,10,10" childpadding="5">
        <Control name="top" height="30"/>
        <Control name="a"/>
        <Control name="mid" height="20" width="50" padding="7,3,0,2"/>
        <Control name="b"/>
      </VerticalLayout></Window>)");
    ASSERT_NE(b.root, nullptr);
    b.Place(300, 200);
    // Inner height 180; fixed 30 + 20 + padding 5 + 3 gaps of 5 = 70; two shares of 55.
    ExpectRect(b.Pos(L"top"), 10, 10, 290, 40);
    ExpectRect(b.Pos(L"a"), 10, 45, 290, 100);
    // The left padding 7 moves mid from 10 to 17, and its fixed width 50 ends it at 67. The top
    // padding 3 starts it at 108, just after the gap that ends at 105.
    ExpectRect(b.Pos(L"mid"), 17, 108, 67, 128);
    // mid's bottom padding 2 and a gap of 5 start b at 135, and its 55 share ends at 190, the
    // inner bottom.
    ExpectRect(b.Pos(L"b"), 10, 135, 290, 190);
}

TEST(UiLayout, HorizontalLayoutHidesInvisibleChildrenAndClampsToMinMax) {
    Built b(
        LR"(<HorizontalLayout>
        <Control name="fixed" width="40"/>
        <Control name="gone" width="500" visible="false"/>
        <Control name="capped" maxwidth="30"/>
        <Control name="rest"/>
      </HorizontalLayout>)");
    ASSERT_NE(b.root, nullptr);
    b.Place(200, 50);
    ExpectRect(b.Pos(L"fixed"), 0, 0, 40, 50);
    // 160 left for two shares of 80; the capped one takes 30 and the last keeps its share.
    ExpectRect(b.Pos(L"capped"), 40, 0, 70, 50);
    ExpectRect(b.Pos(L"rest"), 70, 0, 150, 50);
    // An invisible child is still found by name; it is only left out of the layout, so it takes no
    // width.
    EXPECT_FALSE(b.pm->FindControl(L"gone")->IsVisible());
}

// Swaps the x and y coordinates, turning a vertical layout's result into what the horizontal
// layout should give.
RECT Transposed(const RECT& r) {
    return RECT{r.top, r.left, r.bottom, r.right};
}

TEST(UiLayout, TheHorizontalLayoutIsTheVerticalOneTransposed) {
    // The same children with every width and height, left and top swapped: fixed and shared
    // sizes, paddings, minimum and maximum sizes, the inset, the child padding and a float
    // child. Each must land on the transposed rectangle.
    Built vertical(
        LR"(<VerticalLayout inset="4,10,6,12" childpadding="5">
        <Control name="fixed" height="30"/>
        <Control name="padded" width="50" padding="7,3,2,4"/>
        <Control name="atLeast" minheight="45" maxwidth="60"/>
        <Control name="capped" height="500" maxheight="40"/>
        <Control name="float" float="true" pos="3,4,23,34"/>
        <Control name="rest" minwidth="400"/>
      </VerticalLayout>)");
    Built horizontal(
        LR"(<HorizontalLayout inset="10,4,12,6" childpadding="5">
        <Control name="fixed" width="30"/>
        <Control name="padded" height="50" padding="3,7,4,2"/>
        <Control name="atLeast" minwidth="45" maxheight="60"/>
        <Control name="capped" width="500" maxwidth="40"/>
        <Control name="float" float="true" pos="4,3,34,23"/>
        <Control name="rest" minheight="400"/>
      </HorizontalLayout>)");
    ASSERT_NE(vertical.root, nullptr);
    ASSERT_NE(horizontal.root, nullptr);
    vertical.Place(300, 250);
    horizontal.Place(250, 300);
    for (const wchar_t* name : {L"fixed", L"padded", L"atLeast", L"capped", L"float", L"rest"}) {
        // The horizontal layout is placed at 250 by 300, the vertical one's size transposed, so
        // every rectangle should match once swapped.
        RECT want = Transposed(vertical.Pos(name));
        RECT got = horizontal.Pos(name);
        EXPECT_TRUE(want.left == got.left && want.top == got.top && want.right == got.right &&
                    want.bottom == got.bottom)
            << std::wstring(name).size() << ": " << got.left << "," << got.top << "," << got.right
            << "," << got.bottom;
    }
    // Inner length 228 less the fixed 30 and 40, paddings of 7 and four gaps of 5 leaves 131
    // for three shares of 43, the last with the 2 left over. A minimum raises a share, a
    // maximum lowers a fixed size, and a minimum across may take a child past the inset.
    ExpectRect(vertical.Pos(L"fixed"), 4, 10, 294, 40);
    ExpectRect(vertical.Pos(L"padded"), 11, 48, 61, 91);
    // atLeast's share of 43 is raised to its minimum 45, so it spans 100 to 145. Its maximum width
    // 60 ends it at 64 instead of 294.
    ExpectRect(vertical.Pos(L"atLeast"), 4, 100, 64, 145);
    ExpectRect(vertical.Pos(L"capped"), 4, 150, 294, 190);
    // rest takes 43 plus the 2 left over, ending at 240, past the inner bottom 238 because atLeast
    // grew by 2. Its minimum width 400 takes it past the right inset to 404.
    ExpectRect(vertical.Pos(L"rest"), 4, 195, 404, 240);
    // A float child's pos is taken from the layout's own corner, not from inside the inset.
    ExpectRect(vertical.Pos(L"float"), 3, 4, 23, 34);
}

// A wheel turn as the window delivers it: a positive delta turns it up.
void Wheel(CControlUI* control, int delta) {
    TEventUI event;
    event.Type = UIEVENT_SCROLLWHEEL;
    event.pSender = control;
    // The delta goes through intptr_t so a negative turn keeps its sign in the unsigned WPARAM.
    event.wParam = static_cast<WPARAM>(static_cast<intptr_t>(delta));
    control->DoEvent(event);
}

// Each case pairs a layout with a scroll bar along or across its axis. Only the bar along the axis
// lets the overflow scroll; the other stays at position 0.
TEST(UiLayout, BothLineLayoutsScrollWhatOverflowsAlongTheirAxis) {
    struct Case {
        const char* name;
        const wchar_t* xml;
        bool scrolls;
    } cases[] = {
        {"vertical",
         LR"(<VerticalLayout vscrollbar="true" childpadding="10" inset="0,5,0,5">
           <Control name="c0" height="60"/><Control name="c1" height="60"/><Control name="c2" height="60"/>
         </VerticalLayout>)",
         true},
        {"horizontal",
         LR"(<HorizontalLayout hscrollbar="true" childpadding="10" inset="5,0,5,0">
           <Control name="c0" width="60"/><Control name="c1" width="60"/><Control name="c2" width="60"/>
         </HorizontalLayout>)",
         true},
        {"horizontal without its bar",
         LR"(<HorizontalLayout vscrollbar="true" childpadding="10" inset="5,0,5,0">
           <Control name="c0" width="60"/><Control name="c1" width="60"/><Control name="c2" width="60"/>
         </HorizontalLayout>)",
         false},
        {"vertical without its bar",
         LR"(<VerticalLayout hscrollbar="true" childpadding="10" inset="0,5,0,5">
           <Control name="c0" height="60"/><Control name="c1" height="60"/><Control name="c2" height="60"/>
         </VerticalLayout>)",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b(c.xml);
        // Both layout kinds share CLineLayoutUI, which reports its axis through IsHorizontal.
        auto* line = dynamic_cast<CLineLayoutUI*>(b.root);
        ASSERT_NE(line, nullptr);
        // The near edge of a child along the layout's axis.
        auto nearEdge = [&](const wchar_t* name) {
            RECT r = b.Pos(name);
            return line->IsHorizontal() ? r.left : r.top;
        };
        // 110 less an inset of 5 on each side leaves 100 of inner length along the axis.
        b.Place(110, 110);
        // 3 x 60 + 2 x 10 = 200 of content in 100 of inner length.
        EXPECT_EQ(line->GetScrollRange(), c.scrolls ? 100 : 0);
        EXPECT_EQ(nearEdge(L"c0"), 5);
        // One notch of -120 turns downward and moves the view by 40.
        Wheel(b.root, -120);
        EXPECT_EQ(line->GetScrollPos(), c.scrolls ? 40 : 0);
        // c0 starts at 5, so a scroll of 40 puts it at -35. c2 starts at 5 + 2 × 70 = 145, which
        // becomes 105 once scrolled.
        EXPECT_EQ(nearEdge(L"c0"), c.scrolls ? -35 : 5);
        EXPECT_EQ(nearEdge(L"c2"), c.scrolls ? 105 : 145);
        if (!c.scrolls)
            continue;
        // The view stops at the end of the content and goes back when turned up.
        for (int i = 0; i < 3; ++i) Wheel(b.root, -120);
        // 40 + 3 × 40 = 160 is clamped to the range of 100.
        EXPECT_EQ(line->GetScrollPos(), 100);
        // c2's near edge is at 145 - 100 = 45, so its far edge meets the inner end at 105.
        EXPECT_EQ(nearEdge(L"c2") + 60, 105);
        Wheel(b.root, 120);
        EXPECT_EQ(line->GetScrollPos(), 60);
        // Room for everything ends the scrolling and brings the children back.
        b.Place(220, 220);
        EXPECT_EQ(line->GetScrollRange(), 0);
        EXPECT_EQ(line->GetScrollPos(), 0);
        EXPECT_EQ(nearEdge(L"c0"), 5);
    }
}

TEST(UiLayout, FloatChildrenSitAtTheirPositionInTheParent) {
    Built b(
        LR"(<VerticalLayout inset="1,1,1,1">
        <HorizontalLayout height="38"><Label name="caption"/></HorizontalLayout>
        <Button name="close" float="true" pos="362,3,394,35"/>
      </VerticalLayout>)");
    b.Place(400, 190);
    // The float button ignores the inset of 1, while the caption's row starts inside it at 1,1 and
    // is 38 high.
    ExpectRect(b.Pos(L"close"), 362, 3, 394, 35);
    ExpectRect(b.Pos(L"caption"), 1, 1, 399, 39);
}

TEST(UiLayout, TabLayoutShowsOnePageAndSelectedIdChoosesIt) {
    Built b(
        LR"(<TabLayout name="switch" selectedid="2">
        <Control name="p0"/><Control name="p1"/><Control name="p2"/>
      </TabLayout>)");
    auto* tab =
        static_cast<CTabLayoutUI*>(b.pm->FindControl(L"switch")->GetInterface(L"TabLayout"));
    ASSERT_NE(tab, nullptr);
    // selectedid picks the page by index, and only that page is visible.
    EXPECT_EQ(tab->GetCurSel(), 2);
    EXPECT_FALSE(b.pm->FindControl(L"p0")->IsVisible());
    EXPECT_TRUE(b.pm->FindControl(L"p2")->IsVisible());
    EXPECT_TRUE(tab->SelectItem(0));
    EXPECT_TRUE(b.pm->FindControl(L"p0")->IsVisible());
    EXPECT_FALSE(b.pm->FindControl(L"p2")->IsVisible());
    // Index 3 is past the last page, so SelectItem returns false and the selection stays 0.
    EXPECT_FALSE(tab->SelectItem(3));
    EXPECT_EQ(tab->GetCurSel(), 0);

    // Without selectedid the first visible page is the one shown.
    Built plain(LR"(<TabLayout name="t"><Control name="q0"/><Control name="q1"/></TabLayout>)");
    EXPECT_TRUE(plain.pm->FindControl(L"q0")->IsVisible());
    EXPECT_FALSE(plain.pm->FindControl(L"q1")->IsVisible());
}

TEST(UiLayout, HidingAContainerHidesWhatIsInside) {
    Built b(
        LR"(<VerticalLayout><VerticalLayout name="box"><Button name="inner"/></VerticalLayout></VerticalLayout>)");
    CControlUI* inner = b.pm->FindControl(L"inner");
    EXPECT_TRUE(inner->IsVisible());
    b.pm->FindControl(L"box")->SetVisible(false);
    // IsVisible also takes the ancestors into account, while IsOwnVisible reports only the
    // control's own flag, which hiding the parent leaves unchanged.
    EXPECT_FALSE(inner->IsVisible());
    EXPECT_TRUE(inner->IsOwnVisible());
    b.pm->FindControl(L"box")->SetVisible(true);
    EXPECT_TRUE(inner->IsVisible());
}

TEST(UiLayout, SizesScaleWithTheDpi) {
    const wchar_t* xml =
        LR"(<Window size="870,578" caption="0,0,0,38" roundcorner="12,12">
      <VerticalLayout><HorizontalLayout height="38"><Control name="pic" width="24" height="24" padding="14,7,0,7"/></HorizontalLayout>
      <Control name="rest"/></VerticalLayout></Window>)";
    struct Case {
        int dpi;
        int title;  // 38 scaled
        int pic;    // 24 scaled
        int left;   // 14 scaled
        int width;  // 870 scaled
    } cases[] = {{96, 38, 24, 14, 870},
                 {120, 48, 30, 18, 1088},
                 {144, 57, 36, 21, 1305},
                 {192, 76, 48, 28, 1740}};
    for (const Case& c : cases) {
        Built b(xml, c.dpi);
        // The Window's size and caption attributes are scaled when they are read, before any
        // layout.
        EXPECT_EQ(b.pm->GetInitSize().cx, c.width) << c.dpi;
        EXPECT_EQ(b.pm->GetCaptionRect().bottom, c.title) << c.dpi;
        b.Place(c.width, 700);
        RECT pic = b.Pos(L"pic");
        EXPECT_EQ(pic.right - pic.left, c.pic) << c.dpi;
        EXPECT_EQ(pic.left, c.left) << c.dpi;
        // The title row is the first child, at the top, so rest begins right below it at the
        // scaled height.
        EXPECT_EQ(b.Pos(L"rest").top, c.title) << c.dpi;
    }
}

TEST(UiLayout, UnknownControlsYieldNoneAndTakeTheirChildrenWithThem) {
    Built b(
        LR"(<VerticalLayout>
        <FancyWidget name="fancy"><Button name="insideFancy"/></FancyWidget>
        <Button name="after"/>
      </VerticalLayout>)");
    ASSERT_NE(b.root, nullptr);
    EXPECT_EQ(b.pm->FindControl(L"fancy"), nullptr);
    EXPECT_EQ(b.pm->FindControl(L"insideFancy"), nullptr);
    EXPECT_EQ(b.pm->FindControl(L"nosuchname"), nullptr);
    EXPECT_NE(b.pm->FindControl(L"after"), nullptr);
    // The unknown element is dropped with all its children, leaving only the button after it.
    EXPECT_EQ(static_cast<CContainerUI*>(b.root)->GetCount(), 1);

    // A root tag nobody knows gives no tree at all.
    Built none(LR"(<Window><Mystery/></Window>)");
    // The Window's only child is unknown, so the builder returns null and nothing is attached.
    EXPECT_EQ(none.root, nullptr);
}

// The deepest layout the parser takes builds, lays out and is destroyed whole; a deeper
// one (200,000 levels once overflowed the stack) gives no tree, as a malformed one does.
TEST(UiLayout, DeepLayoutsBuildUpToTheLimitAndNoFurther) {
    // There are depth - 1 layouts around one Control, making exactly depth nested elements.
    auto nested = [](size_t depth) {
        std::wstring xml;
        for (size_t i = 1; i < depth; ++i) xml += L"<VerticalLayout>";
        xml += L"<Control name=\"deepest\" height=\"7\"/>";
        for (size_t i = 1; i < depth; ++i) xml += L"</VerticalLayout>";
        return xml;
    };
    {
        // The scope makes this deepest tree be destroyed before the refused cases run.
        Built b(nested(kMaxXmlDepth).c_str());
        ASSERT_NE(b.root, nullptr);
        b.Place(300, 200);
        // No layout has an inset, so each fills its parent and the Control takes its height of 7
        // at the top.
        ExpectRect(b.Pos(L"deepest"), 0, 0, 300, 7);
    }
    for (size_t depth : {kMaxXmlDepth + 1, size_t{200000}}) {
        Built refused(nested(depth).c_str());
        EXPECT_EQ(refused.root, nullptr) << depth;
    }
}

TEST(UiLayout, TheCallbackMakesTheControlsTheLibraryDoesNotKnow) {
    struct Factory : IDialogBuilderCallback {
        CControlUI* CreateControl(const wchar_t* cls) override {
            // Returning nullptr for any other class drops that element, as an unknown one is
            // dropped. The builder still applies the attributes, such as text, to the control
            // returned.
            return std::wstring_view(cls) == L"Custom" ? new CLabelUI : nullptr;
        }
    } factory;
    Built b(LR"(<VerticalLayout><Custom name="c" text="made"/><Other name="o"/></VerticalLayout>)",
            96, &factory);
    ASSERT_NE(b.pm->FindControl(L"c"), nullptr);
    EXPECT_EQ(b.pm->FindControl(L"c")->GetText(), L"made");
    EXPECT_EQ(b.pm->FindControl(L"o"), nullptr);
}

TEST(UiLayout, ALookupByANameUsedTwiceFindsTheFirstInTheDocument) {
    Built b(
        LR"(<VerticalLayout><HorizontalLayout><Button name="btnClose" text="取消"/></HorizontalLayout>
        <Button name="btnClose" float="true" pos="1,1,2,2"/></VerticalLayout>)");
    // The earlier button in document order wins, even though it is nested one level deeper than
    // the float one.
    EXPECT_EQ(b.pm->FindControl(L"btnClose")->GetText(), L"取消");
}

TEST(UiLayout, DefaultAttributesApplyBeforeTheElementsOwn) {
    Built b(
        LR"(<Window><Default name="Button" value="height=&quot;30&quot; text=&quot;dflt&quot;"/>
      <VerticalLayout><Button name="x"/><Button name="y" text="own"/></VerticalLayout></Window>)");
    // Default's value is an attribute list with escaped quotes. It is applied to every Button
    // before the element's own attributes, so y's own text replaces it.
    EXPECT_EQ(b.pm->FindControl(L"x")->GetText(), L"dflt");
    EXPECT_EQ(b.pm->FindControl(L"x")->GetFixedHeight(), 30);
    EXPECT_EQ(b.pm->FindControl(L"y")->GetText(), L"own");
}

TEST(UiLayout, ControlKindsAndTheirAttributes) {
    Built b(
        LR"(<Window><Font id="5" name="Noto Sans CJK SC" size="13" bold="true"/>
      <VerticalLayout>
        <Option name="o1" group="g" selected="true"/><Option name="o2" group="g"/>
        <Edit name="e" maxchar="6" numberonly="true" text="12"/>
        <Progress name="p" min="0" max="100" value="150"/>
        <Label name="l" font="5" showhtml="true" endellipsis="true" align="right" textcolor="#FF112233"/>
        <Button name="b" pushimage="file='p.png'" normalimage="n.png"/>
        <List name="list"><ListContainerElement userdata="a=1"/><ListContainerElement userdata="a=2"/></List>
        <GifAnim name="gif" bkimage="file='gif/x.gif'"/>
        <WkeWebkit name="web"/>
      </VerticalLayout></Window>)");
    auto* o1 = static_cast<COptionUI*>(b.pm->FindControl(L"o1")->GetInterface(L"Option"));
    auto* o2 = static_cast<COptionUI*>(b.pm->FindControl(L"o2")->GetInterface(L"Option"));
    ASSERT_TRUE(o1 && o2);
    EXPECT_TRUE(o1->IsSelected());
    o2->Selected(true);
    // Options sharing a group are exclusive: selecting o2 clears o1.
    EXPECT_FALSE(o1->IsSelected());

    auto* edit = static_cast<CEditUI*>(b.pm->FindControl(L"e")->GetInterface(L"Edit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetMaxChar(), 6);
    EXPECT_TRUE(edit->IsNumberOnly());
    EXPECT_EQ(edit->GetText(), L"12");

    auto* progress = static_cast<CProgressUI*>(b.pm->FindControl(L"p")->GetInterface(L"Progress"));
    // The value 150 is clamped to max 100, and -5 is clamped to min 0.
    EXPECT_EQ(progress->GetValue(), 100);  // clamped
    progress->SetValue(-5);
    EXPECT_EQ(progress->GetValue(), 0);

    auto* label = static_cast<CLabelUI*>(b.pm->FindControl(L"l")->GetInterface(L"Label"));
    EXPECT_EQ(label->GetFont(), 5);
    EXPECT_TRUE(label->IsShowHtml());
    EXPECT_TRUE(label->IsEndEllipsis());
    EXPECT_TRUE(label->GetTextStyle() & DT_RIGHT);
    EXPECT_EQ(label->GetTextColor(), 0xFF112233u);
    // The Font element registers id 5 with the manager, and the label refers to it by that id.
    EXPECT_TRUE(b.pm->GetFontInfo(5)->bBold);

    auto* button = static_cast<CButtonUI*>(b.pm->FindControl(L"b")->GetInterface(L"Button"));
    EXPECT_EQ(button->GetPushedImage(), L"file='p.png'");
    EXPECT_EQ(button->GetNormalImage(), L"n.png");

    auto* list = static_cast<CListUI*>(b.pm->FindControl(L"list")->GetInterface(L"List"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItemAt(1)->GetUserData(), L"a=2");
    // Index 2 is past the two items, and it gives nullptr rather than failing.
    EXPECT_EQ(list->GetItemAt(2), nullptr);

    EXPECT_NE(b.pm->FindControl(L"gif")->GetInterface(L"GifAnim"), nullptr);
    auto* web = static_cast<CWkeWebkitUI*>(b.pm->FindControl(L"web")->GetInterface(L"WkeWebkit"));
    ASSERT_NE(web, nullptr);
    // No engine yet: no view, but the address asked for is kept.
    EXPECT_EQ(web->GetWebView(), nullptr);
    web->Navigate(L"http://127.0.0.1/ppt.html");
    EXPECT_EQ(web->GetURL(), L"http://127.0.0.1/ppt.html");
}

}  // namespace
}  // namespace DuiLib
