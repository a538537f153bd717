// Bound native functions answer the page synchronously: the call returns the native
// function's value itself, its arguments arrive intact, it is refused while a load is on
// its way to its commit, the page's own prompt() keeps its dialog, and a view destroyed by
// its own native function goes away without harm.

#include <gmock/gmock.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "engine_fixture.h"

namespace lumat::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every call of the recording native functions, with its arguments as text and type.
struct BoundCalls {
    struct Arg {
        jsType type;
        std::string text;
    };
    std::vector<std::vector<Arg>> calls;
    // Set by the destroying function: the view it destroyed.
    wkeWebView destroyed = nullptr;
};
BoundCalls g_bound;

std::vector<BoundCalls::Arg> Args(jsExecState es) {
    std::vector<BoundCalls::Arg> args;
    for (int i = 0; i < jsArgCount(es); ++i)
        args.push_back({jsArgType(es, i), jsToString(es, jsArg(es, i))});
    return args;
}

// Answers with the first argument inside brackets, as a payment SDK answers an order.
jsValue Answer(jsExecState es) {
    g_bound.calls.push_back(Args(es));
    std::string text = "[" + std::string(jsToString(es, jsArg(es, 0))) + "]";
    return jsString(es, text.c_str());
}

// Destroys the view whose page called it, then goes on using the call as if nothing
// happened, as a host closing its window from a bound function would.
jsValue DestroyCaller(jsExecState es) {
    g_bound.calls.push_back(Args(es));
    wkeWebView view = jsGetWebView(es);
    g_bound.destroyed = view;
    wkeDestroyWebView(view);
    std::string text = std::string("after:") + jsToString(es, jsArg(es, 0));
    return jsString(es, text.c_str());
}

// Answers every script dialog the engine left alone, as a user typing "typed" into the
// prompt would, and records its text.
struct Dialogs {
    std::vector<std::string> prompts;
    std::vector<std::string> defaults;
};

void AnswerOwnPrompts(wkeWebView view, Dialogs* dialogs) {
    // Connected after the engine's handler: it sees only what the engine did not take.
    g_signal_connect(
        WEBKIT_WEB_VIEW(wkeGetWindowHandle(view)), "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, Dialogs* d) -> gboolean {
            if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT)
                return FALSE;
            d->prompts.push_back(webkit_script_dialog_get_message(dialog));
            d->defaults.push_back(webkit_script_dialog_prompt_get_default_text(dialog));
            webkit_script_dialog_prompt_set_text(dialog, "typed");
            return TRUE;
        }),
        dialogs);
}

class BoundFunctionTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_bound = {};
        jsBindFunction("lumatAnswer", Answer, 1);
        jsBindFunction("lumatDestroyCaller", DestroyCaller, 1);
    }
};

TEST_F(BoundFunctionTest, ThePageGetsTheStringBackSynchronously) {
    server_.Page("/sync", R"(<title>start</title><script>
        var order = '{"goodsId":"vip","goodsDes":"会员 \\"一年\\""}';
        var r = lumatAnswer(order);
        var after = 'ran';  // a Promise would leave r an object and this line first
        document.title = 'r:' + (typeof r === 'string') + ':' + r + ':' + after;
        </script>)");
    wkeWebView view = NewView();

    wkeLoadURL(view, server_.Url("/sync").c_str());

    EXPECT_EQ(WaitForTitle(view, "r:"),
              "r:true:[{\"goodsId\":\"vip\",\"goodsDes\":\"会员 \\\"一年\\\"\"}]:ran");
    ASSERT_EQ(g_bound.calls.size(), 1u);
}

TEST_F(BoundFunctionTest, ArgumentsArriveIntact) {
    // Texts that a length-prefixed or quoted transport could get wrong: quotes and
    // backslashes, digits and colons where the lengths go, characters outside the BMP
    // (two UTF-16 units, four UTF-8 bytes), controls, the engine's own marker, a zero
    // character (a C text ends there, but the arguments after it keep their places), and
    // the empty text; then values of the other types and an object as its JSON text.
    server_.Page("/args", R"(<title>start</title><script>
        var r = lumatAnswer('say "hi" \\ \'there\'', '12:34:', '😀中文', 'a\nb\u0001c',
                            '\u0001lumat-bound-call\u0001', 'x\u0000y', '', 3.5, -0, false, null,
                            undefined, {k: ['v', 1]});
        document.title = 'r:' + r;
        </script>)");
    wkeWebView view = NewView();

    wkeLoadURL(view, server_.Url("/args").c_str());

    EXPECT_EQ(WaitForTitle(view, "r:"), "r:[say \"hi\" \\ 'there']");
    ASSERT_EQ(g_bound.calls.size(), 1u);
    const auto& args = g_bound.calls[0];
    ASSERT_EQ(args.size(), 13u);
    std::vector<std::string> texts;
    std::vector<jsType> types;
    for (const auto& arg : args) {
        texts.push_back(arg.text);
        types.push_back(arg.type);
    }
    EXPECT_THAT(texts, ElementsAre("say \"hi\" \\ 'there'", "12:34:", "😀中文",
                                   "a\nb\x01"
                                   "c",
                                   "\x01lumat-bound-call\x01", "x", "", "3.5", "0", "false", "null",
                                   "undefined", "{\"k\":[\"v\",1]}"));
    EXPECT_THAT(types, ElementsAre(JSTYPE_STRING, JSTYPE_STRING, JSTYPE_STRING, JSTYPE_STRING,
                                   JSTYPE_STRING, JSTYPE_STRING, JSTYPE_STRING, JSTYPE_NUMBER,
                                   JSTYPE_NUMBER, JSTYPE_BOOLEAN, JSTYPE_NULL, JSTYPE_UNDEFINED,
                                   JSTYPE_STRING));
}

TEST_F(BoundFunctionTest, OversizedArgumentsThrowInThePageAndNeverReachTheHost) {
    server_.Page("/big", R"(<title>start</title><script>
        var cap = 1048576, outcome;
        try { lumatAnswer('x'.repeat(cap - 1), 'yz'); outcome = 'ok'; }
        catch (e) { outcome = e.name; }
        var fits = lumatAnswer('x'.repeat(cap - 2), 'yz');
        document.title = 'big:' + outcome + ':' + fits.length;
        </script>)");
    wkeWebView view = NewView();

    wkeLoadURL(view, server_.Url("/big").c_str());

    EXPECT_EQ(WaitForTitle(view, "big:", 40000), "big:RangeError:1048576");
    ASSERT_EQ(g_bound.calls.size(), 1u);
}

TEST_F(BoundFunctionTest, ACallWhileALoadIsOnItsWayIsRefused) {
    server_.Page("/a", "<title>a</title>");
    auto holding = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    server_.Handle("/slow", [holding, release](const httplib::Request&, httplib::Response& res) {
        *holding = true;
        for (int i = 0; i < 300 && !*release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        res.set_content("<title>b</title>", "text/html; charset=utf-8");
    });
    wkeWebView view = NewView();
    ASSERT_TRUE(LoadAndWait(view, server_.Url("/a")));
    const std::string call =
        "(function () { try { return 'ok:' + lumatAnswer('now'); }"
        "               catch (e) { return 'refused:' + e.message; } })()";
    ASSERT_EQ(Eval(view, call), "ok:[now]");

    wkeLoadURL(view, server_.Url("/slow").c_str());
    ASSERT_TRUE(RunUntil([&] { return holding->load(); }));
    std::string during = Eval(view, call);
    *release = true;

    EXPECT_THAT(during, StartsWith("refused:"));
    EXPECT_EQ(g_bound.calls.size(), 1u);
    // The new document, once committed, calls again.
    EXPECT_EQ(WaitForTitle(view, "b"), "b");
    EXPECT_EQ(Eval(view, call), "ok:[now]");
    EXPECT_EQ(g_bound.calls.size(), 2u);
}

TEST_F(BoundFunctionTest, ThePagesOwnPromptsKeepTheirDialogAndCannotInterceptACall) {
    // The page's own prompt, a forged bound call (the marker without the view's secret),
    // then a page that replaces window.prompt and hooks JSON and arrays before calling: the
    // call still reaches the host through the bridge's own prompt, unseen by the hooks.
    server_.Page("/own", R"(<title>start</title><script>
        var own = prompt('your name?', 'anon');
        var forged = prompt('\u0001lumat-bound-call\u0001' + '0'.repeat(64) + '3:abc' +
                            '11:lumatAnswer' + 's4:fake');
        var seen = [];
        window.prompt = function (text) { seen.push(String(text)); return 'sintercepted'; };
        Array.prototype.toJSON = function () { seen.push('toJSON'); return []; };
        var real = lumatAnswer('genuine');
        document.title = 'own:' + own + '|' + forged + '|' + real + '|' + seen.length;
        </script>)");
    wkeWebView view = NewView();
    Dialogs dialogs;
    AnswerOwnPrompts(view, &dialogs);

    wkeLoadURL(view, server_.Url("/own").c_str());

    EXPECT_EQ(WaitForTitle(view, "own:"), "own:typed|typed|[genuine]|0");
    ASSERT_EQ(dialogs.prompts.size(), 2u);
    EXPECT_EQ(dialogs.prompts[0], "your name?");
    EXPECT_EQ(dialogs.defaults[0], "anon");
    EXPECT_THAT(dialogs.prompts[1], HasSubstr("lumatAnswer"));
    ASSERT_EQ(g_bound.calls.size(), 1u);
    EXPECT_EQ(g_bound.calls[0][0].text, "genuine");
}

// Runs xdotool with the arguments while the main loop keeps running, so that the windows
// of this process take the keys as a user's: through the X server (XTest).
bool Xdotool(std::vector<std::string> args) {
    std::vector<gchar*> argv{const_cast<gchar*>("xdotool")};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid, nullptr))
        return false;
    int status = -1;
    bool done = false;
    g_child_watch_add(
        pid,
        +[](GPid child, gint code, gpointer data) {
            auto* result = static_cast<std::pair<int*, bool*>*>(data);
            *result->first = code;
            *result->second = true;
            g_spawn_close_pid(child);
        },
        new std::pair<int*, bool*>(&status, &done));
    bool finished = RunUntil([&] { return done; }, 10000);
    RunFor(100);
    return finished && status == 0;
}

TEST_F(BoundFunctionTest, ThePagesOwnPromptShowsWebKitsDialogThatAUserAnswers) {
    // No handler of the test's: the prompt gets WebKit's own dialog, answered with real
    // keys; a bound call afterwards still answers at once.
    server_.Page("/ask", R"(<title>start</title><script>
        var name = prompt('your name?', 'anon');
        document.title = 'asked:' + name + '|' + lumatAnswer('after');
        </script>)");
    wkeWebView view = NewView();
    int dialogs = 0;
    // Counts the dialogs and leaves them to WebKit.
    g_signal_connect(WEBKIT_WEB_VIEW(wkeGetWindowHandle(view)), "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, int* n) -> gboolean {
                         ++*n;
                         return FALSE;
                     }),
                     &dialogs);
    gtk_window_present(GTK_WINDOW(window_));

    wkeLoadURL(view, server_.Url("/ask").c_str());
    ASSERT_TRUE(RunUntil([&] { return dialogs == 1; }));
    RunFor(500);
    ASSERT_TRUE(Xdotool({"key", "ctrl+a"}));
    ASSERT_TRUE(Xdotool({"type", "--delay", "30", "zhang"}));
    ASSERT_TRUE(Xdotool({"key", "Return"}));

    EXPECT_EQ(WaitForTitle(view, "asked:"), "asked:zhang|[after]");
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(g_bound.calls.size(), 1u);
}

TEST_F(BoundFunctionTest, AViewThatIsNotShownGetsItsAnswerToo) {
    // Like the main window's hidden login view: made, never packed into a window.
    server_.Page("/hidden", R"(<title>start</title><script>
        document.title = 'hidden:' + lumatAnswer('unseen');
        </script>)");
    wkeWebView view = wkeCreateWebView();
    views_.push_back(view);

    wkeLoadURL(view, server_.Url("/hidden").c_str());

    EXPECT_EQ(WaitForTitle(view, "hidden:"), "hidden:[unseen]");
}

TEST_F(BoundFunctionTest, AViewDestroyedByItsOwnCallGoesAwayQuietly) {
    server_.Page("/bye", R"(<title>start</title><script>
        var r;
        try { r = lumatDestroyCaller('x'); } catch (e) { r = 'threw'; }
        document.title = 'bye:' + r;
        try { lumatDestroyCaller('again'); } catch (e) {}
        </script>)");
    server_.Page("/next", R"(<title>start</title><script>
        document.title = 'next:' + lumatAnswer('still');
        </script>)");
    wkeWebView doomed = NewView();
    wkeWebView other = NewView();

    wkeLoadURL(doomed, server_.Url("/bye").c_str());
    ASSERT_TRUE(RunUntil([&] { return g_bound.destroyed != nullptr; }));
    RunFor(300);

    EXPECT_EQ(g_bound.destroyed, doomed);
    EXPECT_FALSE(wkeIsWebviewValid(doomed));
    // Whatever the page of the destroyed view tried afterwards never reached the host.
    EXPECT_EQ(g_bound.calls.size(), 1u);
    // Functions of the engine given the dead view do nothing, and other views go on.
    EXPECT_EQ(std::string(wkeGetCommittedURL(doomed)), "");
    EXPECT_TRUE(jsIsUndefined(wkeRunJS(doomed, "lumatAnswer('dead')")));
    wkeLoadURL(other, server_.Url("/next").c_str());
    EXPECT_EQ(WaitForTitle(other, "next:"), "next:[still]");
}

}  // namespace
}  // namespace lumat::test
