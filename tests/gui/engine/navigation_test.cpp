// Navigations of views that share a web process go into it one after the other: a view's
// navigation reaches WebKit's page only once the one before it has started to load, so
// that WebKit never lets two first navigations to one site into a process side by side
// (it kills the process when they race). Waiting navigations are replaced, dropped and
// forgotten as the host's later calls say.

#include "engine_fixture.h"

namespace lumat::test {
namespace {

// What the view's navigation callback saw of another view at the moment it ran.
struct NavigationProbe {
    wkeWebView other = nullptr;
    std::vector<std::string> urls;
    std::vector<bool> otherStarted;
};

bool ProbeNavigation(wkeWebView, void* param, wkeNavigationType, wkeString url) {
    auto* probe = static_cast<NavigationProbe*>(param);
    probe->urls.push_back(wkeGetString(url));
    probe->otherStarted.push_back(wkeIsLoading(probe->other) ||
                                  wkeIsLoadingCompleted(probe->other));
    return true;
}

TEST_F(EngineTest, ASecondViewsNavigationReachesThePageOnlyAfterTheFirstHasStarted) {
    server_.Page("/login", "<title>login</title>");
    server_.Page("/first", "<title>first</title>");
    wkeWebView login = NewView();
    wkeWebView tab = NewView();
    NavigationProbe probe;
    probe.other = login;
    wkeOnNavigation(tab, ProbeNavigation, &probe);
    ViewEvents loginEvents, tabEvents;
    RecordEvents(login, &loginEvents);

    // As the main window does at start: the hidden view and the first tab, at once.
    wkeLoadURL(login, server_.Url("/login").c_str());
    wkeLoadURL(tab, server_.Url("/first").c_str());

    ASSERT_TRUE(RunUntil([&] { return wkeIsLoadingCompleted(tab); }));
    ASSERT_TRUE(RunUntil([&] { return !loginEvents.finishes.empty(); }));
    ASSERT_EQ(probe.urls, std::vector<std::string>{server_.Url("/first")});
    EXPECT_TRUE(probe.otherStarted[0]);
    EXPECT_TRUE(wkeIsLoadingSucceeded(tab));
    EXPECT_EQ(loginEvents.finishes[0].result, WKE_LOADING_SUCCEEDED);
    EXPECT_EQ(server_.Hits("/login"), 1);
    EXPECT_EQ(server_.Hits("/first"), 1);
}

TEST_F(EngineTest, WaitingNavigationsAreReplacedByTheViewsNewerOneAndDroppedByAStop) {
    server_.Page("/a", "<title>a</title>");
    server_.Page("/older", "<title>older</title>");
    server_.Page("/newer", "<title>newer</title>");
    server_.Page("/stopped", "<title>stopped</title>");
    wkeWebView first = NewView();
    wkeWebView second = NewView();
    wkeWebView third = NewView();

    wkeLoadURL(first, server_.Url("/a").c_str());
    wkeLoadURL(second, server_.Url("/older").c_str());
    wkeLoadURL(second, server_.Url("/newer").c_str());
    wkeLoadURL(third, server_.Url("/stopped").c_str());
    wkeStopLoading(third);

    ASSERT_TRUE(RunUntil([&] { return wkeIsLoadingCompleted(second); }));
    EXPECT_EQ(std::string(wkeGetURL(second)), server_.Url("/newer"));
    RunFor(300);
    EXPECT_EQ(server_.Hits("/a"), 1);
    EXPECT_EQ(server_.Hits("/older"), 0);
    EXPECT_EQ(server_.Hits("/newer"), 1);
    EXPECT_EQ(server_.Hits("/stopped"), 0);
    EXPECT_FALSE(wkeIsLoading(third));
}

TEST_F(EngineTest, AViewDestroyedWhileItsNavigationIsOnItsWayHoldsNoOtherBack) {
    server_.Page("/gone", "<title>gone</title>");
    server_.Page("/next", "<title>next</title>");
    wkeWebView doomed = NewView();
    wkeWebView next = NewView();

    wkeLoadURL(doomed, server_.Url("/gone").c_str());
    wkeLoadURL(next, server_.Url("/next").c_str());
    wkeDestroyWebView(doomed);

    // Well within the time after which a navigation that never starts stops holding the
    // others back.
    EXPECT_TRUE(RunUntil([&] { return wkeIsLoadingSucceeded(next); }, 5000));
    EXPECT_EQ(server_.Hits("/next"), 1);
}

}  // namespace
}  // namespace lumat::test
