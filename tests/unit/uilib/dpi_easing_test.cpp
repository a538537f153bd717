#include <gtest/gtest.h>

#include <cmath>

#include "uilib/ui_dpi.h"
#include "uilib/ui_easing.h"

namespace DuiLib {
namespace {

TEST(UiDpi, MulDivRoundsHalfAwayFromZero) {
    EXPECT_EQ(MulDiv(38, 120, 96), 48);  // 47.5
    EXPECT_EQ(MulDiv(-38, 120, 96), -48);
    EXPECT_EQ(MulDiv(7, 1, 2), 4);
    EXPECT_EQ(MulDiv(5, 2, 4), 3);  // 2.5
    EXPECT_EQ(MulDiv(5, 1, 0), -1);
}

TEST(UiDpi, ScaleAndScaleBackAtTheSupportedDpis) {
    struct Case {
        int dpi;
        int percent;
        int scaled578;
    } cases[] = {{96, 100, 578}, {120, 125, 723}, {144, 150, 867}, {192, 200, 1156}};
    for (const Case& c : cases) {
        CDPI dpi;
        dpi.SetScale(c.dpi);
        EXPECT_EQ(dpi.GetDPI(), c.dpi);
        EXPECT_EQ(dpi.GetScale(), c.percent);
        EXPECT_EQ(dpi.Scale(578), c.scaled578);
        EXPECT_EQ(dpi.ScaleBack(dpi.Scale(578)), 578) << c.dpi;
        RECT r = dpi.Scale(RECT{0, 0, 870, 578});
        EXPECT_EQ(r.bottom, c.scaled578);
    }
    CDPI dpi;
    dpi.SetScale(10);  // out of range: ignored
    EXPECT_EQ(dpi.GetDPI(), 96);
}

TEST(UiEasing, EveryCurveStartsAtTheStartAndEndsAtTheEnd) {
    const IEasing* curves[] = {&Back::Instance(),   &Bounce::Instance(),  &Circ::Instance(),
                               &Cubic::Instance(),  &Elastic::Instance(), &Expo::Instance(),
                               &Linear::Instance(), &Quad::Instance(),    &Quart::Instance(),
                               &Quint::Instance(),  &Sine::Instance()};
    for (const IEasing* e : curves) {
        for (auto fn : {&IEasing::easeIn, &IEasing::easeOut, &IEasing::easeInOut}) {
            EXPECT_NEAR((e->*fn)(0, 10, 90, 300), 10, 1e-9);
            EXPECT_NEAR((e->*fn)(300, 10, 90, 300), 100, 1e-9);
        }
        // A zero duration means done.
        EXPECT_DOUBLE_EQ(e->easeOut(0, 10, 90, 0), 100);
    }
    // The instances are process-wide: the same object every time.
    EXPECT_EQ(&Cubic::Instance(), &Cubic::Instance());
}

TEST(UiEasing, CurvesHaveTheirShapes) {
    // Half-way: linear is half, ease-in is behind, ease-out ahead, in-out symmetric.
    EXPECT_DOUBLE_EQ(Linear::Instance().easeIn(50, 0, 100, 100), 50);
    EXPECT_DOUBLE_EQ(Quad::Instance().easeIn(50, 0, 100, 100), 25);
    EXPECT_DOUBLE_EQ(Quad::Instance().easeOut(50, 0, 100, 100), 75);
    EXPECT_DOUBLE_EQ(Cubic::Instance().easeOut(50, 0, 100, 100), 87.5);
    EXPECT_NEAR(Sine::Instance().easeInOut(50, 0, 100, 100), 50, 1e-9);
    EXPECT_NEAR(Quint::Instance().easeInOut(50, 0, 100, 100), 50, 1e-9);
    // Back pulls back below the start before it goes.
    EXPECT_LT(Back::Instance().easeIn(20, 0, 100, 100), 0);
    // Elastic overshoots the end on its way out.
    double maxOut = 0;
    for (int t = 0; t <= 100; ++t)
        maxOut = std::max(maxOut, Elastic::Instance().easeOut(t, 0, 100, 100));
    EXPECT_GT(maxOut, 100);
    // Bounce never leaves the range and is monotonic nowhere near a straight line.
    for (int t = 0; t <= 100; ++t) {
        double v = Bounce::Instance().easeOut(t, 0, 100, 100);
        EXPECT_GE(v, -1e-9);
        EXPECT_LE(v, 100 + 1e-9);
    }
    // Cubic ease-out rises monotonically.
    double last = -1;
    for (int t = 0; t <= 100; ++t) {
        double v = Cubic::Instance().easeOut(t, 0, 100, 100);
        EXPECT_GE(v, last);
        last = v;
    }
}

}  // namespace
}  // namespace DuiLib
