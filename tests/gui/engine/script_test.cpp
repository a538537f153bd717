// The script side of the engine in real pages: window.wke.call with its checks, bound
// native functions and their values, and running scripts from the host.

#include <gmock/gmock.h>

#include "engine_fixture.h"

namespace lumat::test {
namespace {

using ::testing::ElementsAre;

// Records each call that reaches the host's wkeOnJsCall callback, and holds the replies to hand
// back by call position.
struct JsCalls {
    struct Call {
        std::wstring text, param1, param2;
    };
    std::vector<Call> calls;
    std::vector<const wchar_t*> replies;  // consumed in order; null once exhausted
};

// The reply is chosen by the call's index after it has been appended. With replies = {L"好的"}, the
// first call gets index 0 and the reply, and the second call gets index 1, which is past the end,
// so it gets null. The page sees that null as the string "null".
const wchar_t* RecordJsCall(wkeWebView, void* param, const wchar_t* text, const wchar_t* param1,
                            const wchar_t* param2) {
    auto* calls = static_cast<JsCalls*>(param);
    // Each pointer is copied into a std::wstring, which needs it to be non-null. The test expects
    // absent parameters to arrive as empty strings, not null.
    calls->calls.push_back({text, param1, param2});
    size_t index = calls->calls.size() - 1;
    return index < calls->replies.size() ? calls->replies[index] : nullptr;
}

// Two chained calls, the second started from the first one's resolution. The title records both
// replies, or the rejection reason if the first call fails.
TEST_F(EngineTest, WkeCallHandsTheTextsOverAndResolvesWithTheReply) {
    server_.Page("/call", R"(<title>start</title><script>
        window.wke.call('{"action":"showlogin"}', '参数').then(function (first) {
          return window.wke.call('again').then(function (second) {
            document.title = 'reply:' + first + '|' + second;
          });
        }, function (e) { document.title = 'error:' + e; });
        </script>)");
    wkeWebView view = NewView();
    JsCalls calls;
    calls.replies = {L"好的"};
    wkeOnJsCall(view, RecordJsCall, &calls);

    wkeLoadURL(view, server_.Url("/call").c_str());

    EXPECT_EQ(WaitForTitle(view, "reply:"), "reply:好的|null");
    ASSERT_EQ(calls.calls.size(), 2u);
    // The JSON text is passed through as a plain string, with no parsing along the way.
    EXPECT_EQ(calls.calls[0].text, L"{\"action\":\"showlogin\"}");
    EXPECT_EQ(calls.calls[0].param1, L"参数");
    // The page passed no second parameter, and it arrives as an empty string.
    EXPECT_EQ(calls.calls[0].param2, L"");
    EXPECT_EQ(calls.calls[1].text, L"again");
}

TEST_F(EngineTest, WkeCallRejectsOversizedAndNonStringMessages) {
    // Each case runs after the previous one settled; the page reports every outcome.
    server_.Page("/checks", R"(<title>start</title><script>
        var cap = 1048576, big = 'x'.repeat(cap);
        var cases = [
          [big],                                   // exactly the cap
          [big + 'x'],                             // one byte over
          [big.slice(0, cap - 100), 'y'.repeat(60), 'z'.repeat(41)],  // over across params
          ['你'.repeat(349526)],                   // 1048578 bytes of UTF-8 in fewer chars
          [{action: 'showlogin'}],
          [5],
          [null],
          [['a']],
          ['ok', 7],
          ['ok', 'p', true],
          ['fine', undefined, 'last']
        ];
        var results = [];
        function next(i) {
          if (i === cases.length) { document.title = 'done:' + results.join(','); return; }
          var p;
          try { p = window.wke.call.apply(null, cases[i]); }
          catch (e) { results.push('threw'); next(i + 1); return; }
          p.then(function () { results.push('ok'); },
                 function () { results.push('rejected'); })
           .then(function () { next(i + 1); });
        }
        next(0);
        </script>)");
    wkeWebView view = NewView();
    JsCalls calls;
    wkeOnJsCall(view, RecordJsCall, &calls);

    wkeLoadURL(view, server_.Url("/checks").c_str());

    // Cases in order: exactly 1048576 bytes passes. 1048577 bytes fails. Across parameters,
    // (1048576 − 100) + 60 + 41 = 1048577 bytes fails. 349526 three-byte characters make 1048578
    // bytes and fail. Any non-string text or parameter fails. An undefined parameter between
    // strings passes.
    EXPECT_EQ(WaitForTitle(view, "done:", 40000),
              "done:ok,rejected,rejected,rejected,rejected,rejected,rejected,rejected,rejected,"
              "rejected,ok");
    // Only the two accepted cases reached the host; the rejected ones never called the callback.
    ASSERT_EQ(calls.calls.size(), 2u);
    // The text is all ASCII 'x', so its UTF-8 byte count, the cap, equals its wide-character
    // length.
    EXPECT_EQ(calls.calls[0].text.size(), 1048576u);
    EXPECT_EQ(calls.calls[1].text, L"fine");
    // An undefined parameter reaches the host as an empty string, and the parameter after it keeps
    // its position.
    EXPECT_EQ(calls.calls[1].param1, L"");
    EXPECT_EQ(calls.calls[1].param2, L"last");
}

TEST_F(EngineTest, WkeCallIsNotReachableFromAFrameOrWithoutTheBridge) {
    // A page from another origin in an iframe: it has no window.wke, and posting to the
    // engine's message handler directly is refused.
    PageServer other;
    // The frame collects what it could reach and reports it to the parent as JSON through
    // postMessage. It reports on every path, so the parent always hears back.
    other.Page("/frame", R"(<script>
        var result = {wke: typeof window.wke};
        function report() { parent.postMessage(JSON.stringify(result), '*'); }
        try {
          window.webkit.messageHandlers.lumatWke.postMessage(['guess', 'call', 'from frame'])
            .then(function () { result.direct = 'ok'; report(); },
                  function () { result.direct = 'rejected'; report(); });
        } catch (e) { result.direct = 'unreachable'; report(); }
        </script>)");
    // Once the frame's report arrives, the top page makes its own direct post in a malformed
    // shape. It then writes both outcomes into the title that the test waits for.
    server_.Page("/top",
                 "<title>start</title><script>"
                 "window.addEventListener('message', function (e) {"
                 "  var r = JSON.parse(e.data);"
                 "  window.webkit.messageHandlers.lumatWke.postMessage(['bad', 'call', 'x'])"
                 "    .then(function () { r.top = 'ok'; }, function () { r.top = 'rejected'; })"
                 "    .then(function () { document.title = 'frame:' + JSON.stringify(r); });"
                 "});</script><iframe src='" +
                     other.Url("/frame") + "'></iframe>");
    wkeWebView view = NewView();
    JsCalls calls;
    wkeOnJsCall(view, RecordJsCall, &calls);

    wkeLoadURL(view, server_.Url("/top").c_str());
    std::string title = WaitForTitle(view, "frame:");

    EXPECT_THAT(title, ::testing::HasSubstr("\"wke\":\"undefined\""));
    // The check accepts either rejected or unreachable for the frame; only ok fails it.
    EXPECT_THAT(title, ::testing::Not(::testing::HasSubstr("\"direct\":\"ok\"")));
    EXPECT_THAT(title, ::testing::HasSubstr("\"top\":\"rejected\""));
    // Neither the frame nor the top page's direct post reached the host's callback.
    EXPECT_TRUE(calls.calls.empty());
}

// What the bound native functions saw, for the test to inspect afterwards.
struct NativeSeen {
    // The starting values can be told apart from real readings. argCount of -1 means the function
    // never ran, and the two booleans start true, so a false can only come from the conversion.
    int calls = 0;
    int argCount = -1;
    std::vector<jsType> types;
    wkeWebView view = nullptr;
    wkeWebView currentView = nullptr;
    int asInt = 0;
    double asDouble = 0;
    bool emptyIsTrue = true;
    bool zeroIsTrue = true;
    std::string doubleText;
    std::wstring wideText;
    // Kept past the end of the call so the test can check that the state has become invalid.
    jsExecState state = nullptr;
};
// Bound functions receive only the execution state, so what they see goes into this global. Each
// test resets it before the load that calls them.
NativeSeen g_seen;

jsValue Echo(jsExecState es) {
    ++g_seen.calls;
    g_seen.argCount = jsArgCount(es);
    g_seen.types.clear();
    // jsArgCount counts the arguments the page actually passed. Here that is four, even though the
    // function was bound with a count of 1.
    for (int i = 0; i < jsArgCount(es); ++i) g_seen.types.push_back(jsArgType(es, i));
    g_seen.view = jsGetWebView(es);
    g_seen.currentView = wkeGetWebViewForCurrentContext();
    // The first argument is turned into a narrow string and echoed with a prefix: 'hi 你' becomes
    // "echo:hi 你".
    std::string text = jsToString(es, jsArg(es, 0));
    return jsString(es, ("echo:" + text).c_str());
}

jsValue Inspect(jsExecState es) {
    g_seen.state = es;
    // The five arguments are read with different converters. The string '42' becomes the int 42,
    // 2.5 stays 2.5 and prints as "2.5", '' and 0 are both false, and '宽' comes back as a wide
    // string.
    g_seen.asInt = jsToInt(es, jsArg(es, 0));
    g_seen.asDouble = jsToDouble(es, jsArg(es, 1));
    g_seen.doubleText = jsToString(es, jsArg(es, 1));
    g_seen.emptyIsTrue = jsToBoolean(es, jsArg(es, 2));
    g_seen.zeroIsTrue = jsToBoolean(es, jsArg(es, 3));
    g_seen.wideText = jsToStringW(es, jsArg(es, 4));
    // An argument past the end reads as undefined.
    EXPECT_TRUE(jsIsUndefined(jsArg(es, 99)));
    EXPECT_TRUE(jsIsValidExecState(es));
    // The page receives the native int as a JavaScript number, which the title checks through
    // typeof.
    return jsInt(7);
}

jsValue Refuse(jsExecState es) {
    // The exception surfaces in the page as a catchable error whose message the test finds in the
    // title.
    return jsThrowException(es, "refused");
}

TEST_F(EngineTest, BoundFunctionReturnsTheNativeResultAtOnce) {
    // Bound before the view exists, so the first load's script already finds lumatEcho.
    jsBindFunction("lumatEcho", Echo, 1);
    server_.Page("/bound", R"(<title>start</title><script>
        var r = lumatEcho('hi 你', 42, true, null);
        document.title = 'r:' + r;
        </script>)");
    wkeWebView view = NewView();
    g_seen = {};

    wkeLoadURL(view, server_.Url("/bound").c_str());

    EXPECT_EQ(WaitForTitle(view, "r:"), "r:echo:hi 你");
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.argCount, 4);
    EXPECT_THAT(g_seen.types,
                ElementsAre(JSTYPE_STRING, JSTYPE_NUMBER, JSTYPE_BOOLEAN, JSTYPE_NULL));
    EXPECT_EQ(g_seen.view, view);
    // The execution state's own view and the current-context lookup both name the view whose page
    // made the call.
    EXPECT_EQ(g_seen.currentView, view);
}

TEST_F(EngineTest, BindingMadeLaterReachesNextLoadAndConvertsValues) {
    wkeWebView view = NewView();
    server_.Page("/later", R"(<title>start</title><script>
        var n = lumatInspect('42', 2.5, '', 0, '宽'), outcome = 'ok';
        try { lumatRefuse(); } catch (e) { outcome = String(e && e.message || e); }
        document.title = 'n:' + n + ' ' + typeof n + ' ' + outcome;
        </script>)");
    // This first load runs without the bindings; it only gives the view a page to reload.
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/later")));
    jsBindFunction("lumatInspect", Inspect, 5);
    jsBindFunction("lumatRefuse", Refuse, 0);
    // Reset after binding and before the reload, so only the reload's calls are counted.
    g_seen = {};

    wkeReload(view);

    std::string title = WaitForTitle(view, "n:");
    EXPECT_THAT(title, ::testing::StartsWith("n:7 number "));
    EXPECT_THAT(title, ::testing::HasSubstr("refused"));
    EXPECT_EQ(g_seen.asInt, 42);
    EXPECT_DOUBLE_EQ(g_seen.asDouble, 2.5);
    EXPECT_EQ(g_seen.doubleText, "2.5");
    EXPECT_FALSE(g_seen.emptyIsTrue);
    EXPECT_FALSE(g_seen.zeroIsTrue);
    EXPECT_EQ(g_seen.wideText, L"宽");
    // The execution state is only valid while its call runs.
    EXPECT_FALSE(jsIsValidExecState(g_seen.state));
    // A stale execution state reports zero arguments.
    EXPECT_EQ(jsArgCount(g_seen.state), 0);
}

TEST_F(EngineTest, RunJsReturnsThePageValue) {
    server_.Page("/run", "<title>run 页</title>");
    wkeWebView view = NewView();
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/run")));

    EXPECT_EQ(Eval(view, "1 + 2"), "3");
    // The full 0.30000000000000004 shows that the result is the page's own number-to-string form,
    // with no rounding.
    EXPECT_EQ(Eval(view, "0.1 + 0.2"), "0.30000000000000004");
    EXPECT_EQ(Eval(view, "document.title"), "run 页");
    EXPECT_EQ(jsTypeOf(wkeRunJS(view, "null")), JSTYPE_NULL);
    EXPECT_TRUE(jsIsTrue(wkeRunJS(view, "1 < 2")));
    // The wide run returns a value that jsToStringW converts with a null execution state.
    EXPECT_STREQ(jsToStringW(nullptr, wkeRunJSW(view, L"'宽' + 'x'")), L"宽x");
    // A script that throws yields undefined rather than hanging or crashing.
    EXPECT_TRUE(jsIsUndefined(wkeRunJS(view, "throw new Error('no')")));
}

}  // namespace
}  // namespace lumat::test
