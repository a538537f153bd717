// The script side of the engine: the bridge script injected into every view's top frame,
// the message handler that checks what pages send, bound native functions, the script
// values handed to them, and running scripts in a page.
//
// Everything a page sends comes from the untrusted web process. A message counts only
// when all of these hold:
//   - It carries the view's secret token, which lives in the closure of the bridge script
//     injected into the top frame alone; a subframe can reach the message handler but not
//     the token.
//   - It comes from the view's committed document (document.cpp): not while a load is
//     between its start and its commit, not from a document that an earlier commit
//     replaced (each document's bridge carries a nonce of its own), and not from a document
//     whose start address has another origin than the committed address. The host learns
//     that address from the engine (wkeGetCommittedURL), never from a page.
//   - It is at most WKE_JS_CALL_MAX_BYTES of text. The bridge refuses a larger call in the
//     page's own process, so it never crosses; the handler checks again.
// Every field is type-checked before use. Calls of bound native functions follow the same
// rules; they come as the text of a prompt() (so that the page gets its answer at once)
// instead of a message, and the token is what tells them from the page's own prompts.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "engine/engine_internal.h"

struct jsExecStateObject {
    wkeWebViewObject* view = nullptr;
    std::vector<jsValue> args;
};

namespace wke_engine {

namespace {

constexpr const char kHandlerName[] = "lumatWke";
// The start of a prompt text that carries a bound call (AnswerBoundCall). A page can write
// it too; what makes the call genuine is the token after it.
constexpr const char kBoundCallMarker[] = "\x01lumat-bound-call\x01";
// A bound function hands at most this many arguments to its native function.
constexpr size_t kMaxBoundArguments = 64;

// ---- Script values ------------------------------------------------------------------

struct Value {
    jsType type = JSTYPE_UNDEFINED;
    double number = 0;
    bool boolean = false;
    std::string text;        // a string's text, or an exception's message
    bool exception = false;  // made by jsThrowException
    // Text forms made on request; kept so that the pointers handed out stay valid.
    mutable std::string narrow;
    mutable bool narrowValid = false;
    mutable std::wstring wide;
    mutable bool wideValid = false;
};

// Values live in a deque (stable addresses) stamped with a generation: a handle from an
// earlier generation is recognised as stale instead of reading another value.
struct ValueStore {
    std::deque<Value> values;
    uint32_t generation = 1;
    std::vector<jsExecStateObject*> active;  // calls in progress, innermost last
};

ValueStore& Store() {
    static ValueStore store;
    return store;
}

jsValue MakeValue(Value value) {
    ValueStore& store = Store();
    store.values.push_back(std::move(value));
    return static_cast<jsValue>((static_cast<uint64_t>(store.generation) << 32) |
                                static_cast<uint64_t>(store.values.size()));
}

const Value kUndefined{};

// The value behind a handle; null for a stale or made-up handle. Handle 0 is undefined.
const Value* Lookup(jsValue handle) {
    if (handle == 0)
        return &kUndefined;
    ValueStore& store = Store();
    auto bits = static_cast<uint64_t>(handle);
    uint64_t index = bits & 0xFFFFFFFFu;
    if ((bits >> 32) != store.generation || index == 0 || index > store.values.size())
        return nullptr;
    return &store.values[index - 1];
}

const Value& Resolve(jsValue handle) {
    const Value* value = Lookup(handle);
    return value ? *value : kUndefined;
}

std::string NumberText(double d) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "Infinity" : "-Infinity";
    if (d == std::floor(d) && std::fabs(d) < 1e21) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return std::string(buf) == "-0" ? "0" : buf;
    }
    // The shortest form that reads back as the same number, as scripts print it.
    char buf[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d)
            break;
    }
    return buf;
}

std::string TextOf(const Value& value) {
    switch (value.type) {
        case JSTYPE_STRING:
            return value.text;
        case JSTYPE_NUMBER:
            return NumberText(value.number);
        case JSTYPE_BOOLEAN:
            return value.boolean ? "true" : "false";
        case JSTYPE_NULL:
            return "null";
        default:
            return value.exception ? value.text : "undefined";
    }
}

const char* NarrowOf(const Value& value) {
    if (&value == &kUndefined)
        return "undefined";
    if (!value.narrowValid) {
        value.narrow = TextOf(value);
        value.narrowValid = true;
    }
    return value.narrow.c_str();
}

const wchar_t* WideOf(const Value& value) {
    if (&value == &kUndefined)
        return L"undefined";
    if (!value.wideValid) {
        value.wide = Utf8ToWide(TextOf(value));
        value.wideValid = true;
    }
    return value.wide.c_str();
}

double NumberOf(const Value& value) {
    switch (value.type) {
        case JSTYPE_NUMBER:
            return value.number;
        case JSTYPE_BOOLEAN:
            return value.boolean ? 1 : 0;
        case JSTYPE_NULL:
            return 0;
        case JSTYPE_STRING: {
            const char* start = value.text.c_str();
            while (g_ascii_isspace(*start)) ++start;
            if (*start == 0)
                return 0;
            char* end = nullptr;
            double d = g_ascii_strtod(start, &end);
            while (end && g_ascii_isspace(*end)) ++end;
            return end && *end == 0 ? d : std::numeric_limits<double>::quiet_NaN();
        }
        default:
            return std::numeric_limits<double>::quiet_NaN();
    }
}

bool TruthOf(const Value& value) {
    switch (value.type) {
        case JSTYPE_NUMBER:
            return value.number != 0 && !std::isnan(value.number);
        case JSTYPE_BOOLEAN:
            return value.boolean;
        case JSTYPE_STRING:
            return !value.text.empty();
        default:
            return false;
    }
}

Value FromJsc(JSCValue* js) {
    Value value;
    if (!js || jsc_value_is_undefined(js)) {
        value.type = JSTYPE_UNDEFINED;
    } else if (jsc_value_is_null(js)) {
        value.type = JSTYPE_NULL;
    } else if (jsc_value_is_boolean(js)) {
        value.type = JSTYPE_BOOLEAN;
        value.boolean = jsc_value_to_boolean(js);
    } else if (jsc_value_is_number(js)) {
        value.type = JSTYPE_NUMBER;
        value.number = jsc_value_to_double(js);
    } else {
        // Strings as they are; anything else (objects, arrays) as its JSON text, since no
        // object crosses into the host.
        value.type = JSTYPE_STRING;
        gchar* text = jsc_value_is_string(js) ? jsc_value_to_string(js) : jsc_value_to_json(js, 0);
        value.text = text ? text : "";
        g_free(text);
    }
    return value;
}

void ResetValues() {
    ValueStore& store = Store();
    store.values.clear();
    if (++store.generation == 0)
        store.generation = 1;
}

bool IsActive(jsExecState es) {
    for (jsExecStateObject* state : Store().active)
        if (state == es)
            return true;
    return false;
}

// ---- Bound functions ------------------------------------------------------------------

struct Binding {
    jsNativeFunction plain = nullptr;
    wkeJsNativeFunction withParam = nullptr;
    void* param = nullptr;
    unsigned int argCount = 0;
};

std::map<std::string, Binding>& Bindings() {
    static std::map<std::string, Binding> bindings;
    return bindings;
}

bool IsIdentifier(const std::string& name) {
    if (name.empty() || g_ascii_isdigit(name[0]))
        return false;
    for (char c : name)
        if (!g_ascii_isalnum(c) && c != '_' && c != '$')
            return false;
    return true;
}

// ---- Injected scripts -----------------------------------------------------------------

// One script per view, injected into each new top-frame document before any of the page's
// scripts run. Everything it uses later (the handler, postMessage, the size measure, the
// promise functions) is taken at that moment, so a page that replaces them afterwards
// cannot intercept or forge what the bridge sends. The token, the nonce and the start
// address live only in the closure.
std::string BridgeScript(const View* view) {
    std::string script =
        "(function () {\n'use strict';\n"
        "var w = window.webkit, h = w && w.messageHandlers && w.messageHandlers." +
        std::string(kHandlerName) +
        ";\n"
        "if (!h) return;\n"
        "var post = h.postMessage, apply = Reflect.apply, P = Promise, reject = P.reject,\n"
        "    then = P.prototype.then, Type = TypeError, Range = RangeError,\n"
        "    stringify = JSON.stringify,\n"
        "    encoder = new TextEncoder(), encode = TextEncoder.prototype.encode,\n"
        "    byteCount = Reflect.getOwnPropertyDescriptor(\n"
        "        Reflect.getPrototypeOf(Uint8Array.prototype), 'length').get;\n"
        "var token = " +
        JsStringLiteral(view->token) + ", limit = " + std::to_string(WKE_JS_CALL_MAX_BYTES) +
        ";\n"
        // The document's own nonce and the address it started at (see document.cpp).
        "var bytes = new Uint8Array(" +
        std::to_string(kDocumentNonceDigits / 2) +
        "), nonce = '';\n"
        "crypto.getRandomValues(bytes);\n"
        "for (var i = 0; i < bytes.length; i++)\n"
        "  nonce += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);\n"
        "var href = String(location.href);\n"
        "function fail(error) { return apply(reject, P, [error]); }\n"
        "function send(kind, a, b, c) {\n"
        "  try { return apply(post, h, [[token, nonce, href, kind, a, b, c]]); }\n"
        "  catch (e) { return fail(new Type('the engine cannot take this value')); }\n"
        "}\n"
        // A text longer than the limit in UTF-16 units is longer in UTF-8 bytes too.
        "function size(text) {\n"
        "  return text.length > limit ? limit + 1\n"
        "                             : apply(byteCount, apply(encode, encoder, [text]), []);\n"
        "}\n"
        // Oversized calls are refused here, in the page's process: they never cross.
        "var wke = Object.freeze({\n"
        "  call: function (text, param1, param2) {\n"
        "    var parts = [text, param1, param2], total = 0;\n"
        "    for (var i = 0; i < 3; i++) {\n"
        "      var part = parts[i];\n"
        "      if (part === undefined) continue;\n"
        "      if (typeof part !== 'string')\n"
        "        return fail(new Type('wke.call takes only strings'));\n"
        "      total += size(part);\n"
        "      if (total > limit) return fail(new Range('wke.call message too large'));\n"
        "    }\n"
        "    return send('call', text, param1, param2);\n"
        "  }\n"
        "});\n"
        "Object.defineProperty(window, 'wke', { value: wke });\n"
        // The document announces itself before any of its own scripts can run, so that its
        // nonce is the one bound at its commit (document.cpp).
        "apply(then, send('start'), [undefined, function () {}]);\n"
        "document.addEventListener('DOMContentLoaded', function () {\n"
        "  apply(then, send('ready'), [undefined, function () {}]);\n"
        "}, { once: true });\n"
        // Bound native functions answer at once, as a native function of the page would,
        // so their calls cannot travel as messages (a message's reply is a Promise). They
        // travel as the text of a prompt() instead, which WebKit hands to the engine
        // while the page waits; the engine answers it in place of a dialog (AnswerBoundCall).
        // The text is built by concatenating primitive strings only: a page's hooks
        // (toJSON, setters, a replaced prompt) never see the token or the nonce.
        // Arguments are read as the engine will read them (objects as their JSON text) and
        // count against the same limit.
        // The prompt text reaches the engine as a C string, so a zero character would cut
        // it short: each field carries U+0000 as U+0001 '0' and U+0001 as U+0001 '1'.
        "var ask = window.prompt, charAt = String.prototype.charAt,\n"
        "    cut = String.prototype.slice, find = String.prototype.indexOf,\n"
        "    Num = Number, Str = String, Err = Error;\n"
        "function field(text) {\n"
        "  if (apply(find, text, ['\\u0000']) >= 0 || apply(find, text, ['\\u0001']) >= 0) {\n"
        "    var escaped = '';\n"
        "    for (var i = 0; i < text.length; i++) {\n"
        "      var c = apply(charAt, text, [i]);\n"
        "      escaped += c === '\\u0000' ? '\\u00010' : c === '\\u0001' ? '\\u00011' : c;\n"
        "    }\n"
        "    text = escaped;\n"
        "  }\n"
        "  return text.length + ':' + text;\n"
        "}\n"
        "function bound(name) {\n"
        "  return function () {\n"
        "    var request = " +
        JsStringLiteral(kBoundCallMarker) +
        " + token + nonce + field(href) + field(name), total = 0;\n"
        "    var count = arguments.length < " +
        std::to_string(kMaxBoundArguments) +
        " ? arguments.length : " + std::to_string(kMaxBoundArguments) +
        ";\n"
        "    for (var i = 0; i < count; i++) {\n"
        "      var arg = arguments[i], type = typeof arg, tag = 's', text = '';\n"
        "      if (arg === null) tag = 'n';\n"
        "      else if (type === 'undefined') tag = 'u';\n"
        "      else if (type === 'boolean') { tag = 'b'; text = arg ? '1' : '0'; }\n"
        "      else if (type === 'number') { tag = 'd'; text = Str(arg); }\n"
        "      else if (type === 'string') text = arg;\n"
        "      else if (type === 'object' || type === 'function') {\n"
        "        try { text = apply(stringify, JSON, [arg]); } catch (e) { text = ''; }\n"
        "        if (typeof text !== 'string') text = '';\n"
        "      } else tag = 'u';\n"
        "      total += size(text);\n"
        "      if (total > limit) throw new Range('the arguments are too large');\n"
        "      request += tag + field(text);\n"
        "    }\n"
        "    var answer = apply(ask, window, [request]);\n"
        "    if (typeof answer !== 'string' || answer.length === 0)\n"
        "      throw new Err('the engine did not answer the call');\n"
        "    var kind = apply(charAt, answer, [0]), rest = apply(cut, answer, [1]);\n"
        "    if (kind === 's') return rest;\n"
        "    if (kind === 'd') return Num(rest);\n"
        "    if (kind === 'b') return rest === '1';\n"
        "    if (kind === 'n') return null;\n"
        "    if (kind === 'e') throw new Err(rest);\n"
        "    return undefined;\n"
        "  };\n"
        "}\n";
    for (const auto& entry : Bindings())
        script += "window[" + JsStringLiteral(entry.first) + "] = bound(" +
                  JsStringLiteral(entry.first) + ");\n";
    return script + "})();\n";
}

// The view's scripts for the documents it loads from now on; the current document keeps
// the ones it started with.
void RegisterScripts(View* view) {
    webkit_user_content_manager_remove_all_scripts(view->content);
    WebKitUserScript* script =
        webkit_user_script_new(BridgeScript(view).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content, script);
    webkit_user_script_unref(script);
}

// ---- Messages -------------------------------------------------------------------------

void Reject(WebKitScriptMessageReply* reply, const char* why) {
    webkit_script_message_reply_return_error_message(reply, why);
}

void Answer(WebKitScriptMessageReply* reply, JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

JSCValue* Element(JSCValue* array, guint index) {
    return jsc_value_object_get_property_at_index(array, index);
}

// Where the parts of a message sit: [token, nonce, start address, kind, payload...].
enum MessagePart : guint { kToken = 0, kNonce = 1, kHref = 2, kKind = 3, kPayload = 4 };

// The element as text when it is a string; false for anything else.
bool StringElement(JSCValue* array, guint index, std::string& out) {
    JSCValue* element = Element(array, index);
    bool ok = element && jsc_value_is_string(element);
    if (ok) {
        gchar* text = jsc_value_to_string(element);
        out = text ? text : "";
        g_free(text);
    }
    if (element)
        g_object_unref(element);
    return ok;
}

void HandleCall(View* view, JSCValue* message, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(message);
    std::string parts[3];
    size_t total = 0;
    for (guint i = 0; i < 3; ++i) {
        JSCValue* element = Element(message, kPayload + i);
        bool missing = !element || jsc_value_is_undefined(element);
        bool text = element && jsc_value_is_string(element);
        if (element)
            g_object_unref(element);
        if (missing)
            continue;
        if (!text)
            return Reject(reply, "wke.call takes only strings");
        StringElement(message, kPayload + i, parts[i]);
        total += parts[i].size();
        if (total > WKE_JS_CALL_MAX_BYTES)
            return Reject(reply, "wke.call message too large");
    }
    if (!view->onJsCall.fn)
        return Answer(reply, jsc_value_new_null(context));
    std::wstring text = Utf8ToWide(parts[0]);
    std::wstring param1 = Utf8ToWide(parts[1]);
    std::wstring param2 = Utf8ToWide(parts[2]);
    std::string answer;
    bool answered = false;
    {
        CallbackGuard guard(view);
        CallHost("js-call", [&] {
            const wchar_t* result = view->onJsCall.fn(view, view->onJsCall.param, text.c_str(),
                                                      param1.c_str(), param2.c_str());
            if (result) {
                answer = WideToUtf8(result);
                answered = true;
            }
        });
    }
    Answer(reply,
           answered ? jsc_value_new_string(context, answer.c_str()) : jsc_value_new_null(context));
}

// A bound call as the page's bridge wrote it into the prompt text: the marker, the view's
// token, the document's nonce, then length-prefixed fields (lengths in UTF-16 units, as the
// page counts them): the start address, the function's name, and a type tag and text for
// each argument. The reader takes the text apart.
class PromptReader {
  public:
    explicit PromptReader(std::u16string text) : text_(std::move(text)) {}
    bool Fixed(size_t units, std::string& out) {
        if (text_.size() - at_ < units)
            return false;
        out = Narrow(text_.substr(at_, units));
        at_ += units;
        return true;
    }
    bool Field(std::string& out) {
        size_t length = 0;
        size_t digits = 0;
        while (at_ < text_.size() && text_[at_] >= u'0' && text_[at_] <= u'9' && digits < 10) {
            length = length * 10 + static_cast<size_t>(text_[at_] - u'0');
            ++at_;
            ++digits;
        }
        if (digits == 0 || at_ >= text_.size() || text_[at_] != u':')
            return false;
        ++at_;
        if (text_.size() - at_ < length)
            return false;
        // Undoes the bridge's escape of U+0000 and U+0001.
        std::u16string units;
        units.reserve(length);
        for (size_t end = at_ + length; at_ < end; ++at_) {
            if (text_[at_] != u'\x01') {
                units += text_[at_];
                continue;
            }
            if (++at_ == end || (text_[at_] != u'0' && text_[at_] != u'1'))
                return false;
            units += text_[at_] == u'0' ? u'\0' : u'\x01';
        }
        out = Narrow(units);
        return true;
    }
    bool Tag(char16_t& tag) {
        if (at_ >= text_.size())
            return false;
        tag = text_[at_++];
        return true;
    }
    bool AtEnd() const { return at_ == text_.size(); }

  private:
    static std::string Narrow(const std::u16string& units) {
        gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(units.data()),
                                      static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
        std::string out = utf8 ? utf8 : "";
        g_free(utf8);
        return out;
    }
    std::u16string text_;
    size_t at_ = 0;
};

// Reads the arguments of a bound call; false when the text is not what the bridge writes.
bool ReadArguments(PromptReader& reader, std::vector<Value>& args, size_t& total) {
    while (!reader.AtEnd()) {
        char16_t tag = 0;
        std::string text;
        if (args.size() >= kMaxBoundArguments || !reader.Tag(tag) || !reader.Field(text))
            return false;
        Value value;
        switch (tag) {
            case u's':
                value.type = JSTYPE_STRING;
                value.text = std::move(text);
                break;
            case u'd':
                value.type = JSTYPE_NUMBER;
                value.number = g_ascii_strtod(text.c_str(), nullptr);
                break;
            case u'b':
                value.type = JSTYPE_BOOLEAN;
                value.boolean = text == "1";
                break;
            case u'n':
                value.type = JSTYPE_NULL;
                break;
            case u'u':
                value.type = JSTYPE_UNDEFINED;
                break;
            default:
                return false;
        }
        total += value.text.size();
        args.push_back(std::move(value));
    }
    return true;
}

// The prompt's answer: a type tag and the value's text, which the bridge turns back into
// the value the page's call returns or the exception it throws.
std::string EncodeAnswer(const Value& value) {
    if (value.exception)
        return "e" + value.text;
    switch (value.type) {
        case JSTYPE_STRING:
            return "s" + value.text;
        case JSTYPE_NUMBER:
            return "d" + NumberText(value.number);
        case JSTYPE_BOOLEAN:
            return value.boolean ? "b1" : "b0";
        case JSTYPE_NULL:
            return "n";
        default:
            return "u";
    }
}

// Runs the native function of a call that passed every check; the answer for the page.
std::string RunBound(View* view, const std::string& name, std::vector<Value> args) {
    auto found = Bindings().find(name);
    if (found == Bindings().end())
        return "eno such native function";
    Binding binding = found->second;

    ValueStore& store = Store();
    if (store.active.empty())
        ResetValues();
    jsExecStateObject state;
    state.view = view;
    for (Value& arg : args) state.args.push_back(MakeValue(std::move(arg)));

    jsValue result = 0;
    store.active.push_back(&state);
    {
        // The host may destroy the view in its function; the guard defers the teardown
        // until it has returned, and nothing below touches the view.
        CallbackGuard guard(view);
        CallHost("native function", [&] {
            result =
                binding.plain ? binding.plain(&state) : binding.withParam(&state, binding.param);
        });
    }
    store.active.pop_back();
    return EncodeAnswer(Resolve(result));
}

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, View* view) {
    if (!Live(view))
        return Reject(reply, "the view is gone"), TRUE;
    std::string token, nonce, href, kind;
    if (!jsc_value_is_array(message) || !StringElement(message, kToken, token) ||
        !SameSecret(token, view->token) || !StringElement(message, kNonce, nonce) ||
        !StringElement(message, kHref, href) || !StringElement(message, kKind, kind)) {
        // Not from the bridge of this view's top frame.
        return Reject(reply, "not allowed"), TRUE;
    }
    if (!FromCommittedDocument(view, nonce, href)) {
        // An old document, or any document while a load is on its way to its commit.
        return Reject(reply, "not the view's current document"), TRUE;
    }
    if (kind == "call") {
        HandleCall(view, message, reply);
    } else if (kind == "start") {
        // Its nonce is bound now; there is nothing else to do.
        Answer(reply, jsc_value_new_undefined(jsc_value_get_context(message)));
    } else if (kind == "ready") {
        NotifyDocumentReady(view);
        Answer(reply, jsc_value_new_undefined(jsc_value_get_context(message)));
    } else {
        Reject(reply, "malformed call");
    }
    return TRUE;
}

void Bind(const char* name, const Binding& binding) {
    if (!name || !IsIdentifier(name) || (!binding.plain && !binding.withParam)) {
        g_warning("node.so: cannot bind a script function named \"%s\"", name ? name : "");
        return;
    }
    bool isNew = Bindings().count(name) == 0;
    Bindings()[name] = binding;
    if (!isNew)
        return;
    for (View* view : GetEngine().views) RegisterScripts(view);
}

// ---- Running scripts ------------------------------------------------------------------

struct Evaluation {
    bool done = false;
    bool abandoned = false;  // the caller stopped waiting; the callback frees this
    Value result;
};

void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    auto* evaluation = static_cast<Evaluation*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) {
        evaluation->result = FromJsc(value);
        g_object_unref(value);
    }
    if (error)
        g_error_free(error);
    if (evaluation->abandoned)
        delete evaluation;
    else
        evaluation->done = true;
}

gboolean OnEvaluationTimeout(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

constexpr guint kRunScriptTimeoutMs = 10000;

jsValue RunScript(wkeWebView webView, const std::string& script) {
    View* view = Live(webView);
    if (!view || !view->widgetAlive)
        return 0;
    if (Store().active.empty())
        ResetValues();
    auto* evaluation = new Evaluation;
    webkit_web_view_evaluate_javascript(view->web, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        OnEvaluated, evaluation);
    bool timedOut = false;
    guint timer = g_timeout_add(kRunScriptTimeoutMs, OnEvaluationTimeout, &timedOut);
    {
        CallbackGuard guard(view);
        while (!evaluation->done && !timedOut) g_main_context_iteration(nullptr, TRUE);
    }
    if (!timedOut)
        g_source_remove(timer);
    if (!evaluation->done) {
        evaluation->abandoned = true;
        return 0;
    }
    jsValue value = MakeValue(std::move(evaluation->result));
    delete evaluation;
    return value;
}

}  // namespace

bool AnswerBoundCall(View* view, WebKitScriptDialog* dialog) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT)
        return false;
    const char* message = webkit_script_dialog_get_message(dialog);
    if (!message || !g_str_has_prefix(message, kBoundCallMarker))
        return false;
    glong units = 0;
    gunichar2* utf16 =
        g_utf8_to_utf16(message + strlen(kBoundCallMarker), -1, nullptr, &units, nullptr);
    if (!utf16)
        return false;
    PromptReader reader(
        std::u16string(reinterpret_cast<const char16_t*>(utf16), static_cast<size_t>(units)));
    g_free(utf16);
    std::string token, nonce, href, name;
    // Without the view's token the prompt is not the top frame bridge's: it is the page's
    // own, and gets the dialog any prompt gets.
    if (!reader.Fixed(view->token.size(), token) || !SameSecret(token, view->token))
        return false;
    std::vector<Value> args;
    size_t total = 0;
    std::string answer;
    if (!reader.Fixed(kDocumentNonceDigits, nonce) || !reader.Field(href) || !reader.Field(name) ||
        !ReadArguments(reader, args, total))
        answer = "emalformed call";
    else if (total > WKE_JS_CALL_MAX_BYTES)
        answer = "ethe arguments are too large";
    else if (!FromCommittedDocument(view, nonce, href))
        answer = "enot the view's current document";
    else
        answer = RunBound(view, name, std::move(args));
    webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
    return true;
}

void InstallScripts(View* view) {
    g_signal_connect(view->content, "script-message-with-reply-received::lumatWke",
                     G_CALLBACK(OnScriptMessage), view);
    webkit_user_content_manager_register_script_message_handler_with_reply(view->content,
                                                                           kHandlerName, nullptr);
    RegisterScripts(view);
}

void ReleaseScripts(View* view) {
    if (!view->content)
        return;
    g_signal_handlers_disconnect_by_data(view->content, view);
    webkit_user_content_manager_unregister_script_message_handler(view->content, kHandlerName);
    webkit_user_content_manager_remove_all_scripts(view->content);
    g_object_unref(view->content);
    view->content = nullptr;
}

}  // namespace wke_engine

using namespace wke_engine;

extern "C" {

void jsBindFunction(const char* name, jsNativeFunction function, unsigned int argCount) {
    Binding binding;
    binding.plain = function;
    binding.argCount = argCount;
    Bind(name, binding);
}

void wkeJsBindFunction(const char* name, wkeJsNativeFunction function, void* param,
                       unsigned int argCount) {
    Binding binding;
    binding.withParam = function;
    binding.param = param;
    binding.argCount = argCount;
    Bind(name, binding);
}

jsValue wkeRunJS(wkeWebView webView, const char* script) {
    return script ? RunScript(webView, script) : 0;
}

jsValue wkeRunJSW(wkeWebView webView, const wchar_t* script) {
    return script ? RunScript(webView, WideToUtf8(script)) : 0;
}

wkeWebView wkeGetWebViewForCurrentContext(void) {
    auto& active = Store().active;
    return active.empty() ? nullptr : Live(active.back()->view);
}

bool jsIsValidExecState(jsExecState es) {
    return es && IsActive(es);
}

bool jsIsJsValueValid(jsExecState, jsValue v) {
    return Lookup(v) != nullptr;
}

int jsArgCount(jsExecState es) {
    return jsIsValidExecState(es) ? static_cast<int>(es->args.size()) : 0;
}

jsValue jsArg(jsExecState es, int index) {
    if (!jsIsValidExecState(es) || index < 0 || static_cast<size_t>(index) >= es->args.size())
        return 0;
    return es->args[static_cast<size_t>(index)];
}

jsType jsArgType(jsExecState es, int index) {
    return Resolve(jsArg(es, index)).type;
}

wkeWebView jsGetWebView(jsExecState es) {
    return jsIsValidExecState(es) ? Live(es->view) : nullptr;
}

jsType jsTypeOf(jsValue v) {
    return Resolve(v).type;
}

bool jsIsNumber(jsValue v) {
    return jsTypeOf(v) == JSTYPE_NUMBER;
}

bool jsIsString(jsValue v) {
    return jsTypeOf(v) == JSTYPE_STRING;
}

bool jsIsBoolean(jsValue v) {
    return jsTypeOf(v) == JSTYPE_BOOLEAN;
}

bool jsIsUndefined(jsValue v) {
    return jsTypeOf(v) == JSTYPE_UNDEFINED;
}

bool jsIsNull(jsValue v) {
    return jsTypeOf(v) == JSTYPE_NULL;
}

bool jsIsTrue(jsValue v) {
    const Value& value = Resolve(v);
    return value.type == JSTYPE_BOOLEAN && value.boolean;
}

bool jsIsFalse(jsValue v) {
    const Value& value = Resolve(v);
    return value.type == JSTYPE_BOOLEAN && !value.boolean;
}

int jsToInt(jsExecState, jsValue v) {
    double d = NumberOf(Resolve(v));
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (d <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

double jsToDouble(jsExecState, jsValue v) {
    return NumberOf(Resolve(v));
}

float jsToFloat(jsExecState es, jsValue v) {
    return static_cast<float>(jsToDouble(es, v));
}

bool jsToBoolean(jsExecState, jsValue v) {
    return TruthOf(Resolve(v));
}

const char* jsToString(jsExecState, jsValue v) {
    const Value* value = Lookup(v);
    return value ? NarrowOf(*value) : "";
}

const wchar_t* jsToStringW(jsExecState, jsValue v) {
    const Value* value = Lookup(v);
    return value ? WideOf(*value) : L"";
}

const char* jsToTempString(jsExecState es, jsValue v) {
    return jsToString(es, v);
}

const wchar_t* jsToTempStringW(jsExecState es, jsValue v) {
    return jsToStringW(es, v);
}

jsValue jsInt(int n) {
    return jsDouble(n);
}

jsValue jsFloat(float f) {
    return jsDouble(f);
}

jsValue jsDouble(double d) {
    Value value;
    value.type = JSTYPE_NUMBER;
    value.number = d;
    return MakeValue(std::move(value));
}

jsValue jsBoolean(bool b) {
    Value value;
    value.type = JSTYPE_BOOLEAN;
    value.boolean = b;
    return MakeValue(std::move(value));
}

jsValue jsTrue(void) {
    return jsBoolean(true);
}

jsValue jsFalse(void) {
    return jsBoolean(false);
}

jsValue jsUndefined(void) {
    return 0;
}

jsValue jsNull(void) {
    Value value;
    value.type = JSTYPE_NULL;
    return MakeValue(std::move(value));
}

jsValue jsString(jsExecState, const char* text) {
    Value value;
    value.type = JSTYPE_STRING;
    value.text = text ? text : "";
    return MakeValue(std::move(value));
}

jsValue jsStringW(jsExecState es, const wchar_t* text) {
    std::string narrow = WideToUtf8(text);
    return jsString(es, narrow.c_str());
}

jsValue jsThrowException(jsExecState, const char* message) {
    Value value;
    value.exception = true;
    value.text = message ? message : "";
    return MakeValue(std::move(value));
}

}  // extern "C"
