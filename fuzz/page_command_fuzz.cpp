// The page command reader (browser/page_command.h): the text any page in a view can send.

#include "browser/page_command.h"
#include "fuzz/fuzz_check.h"
#include "platform/codepage.h"

using namespace lumat;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine hands the bridge the page's text as wide characters.
    const std::wstring text = platform::Utf8ToWide(fuzz::Bytes(data, size));
    // An exception here would reach the engine's callback: the fuzzer reports it as a crash.
    std::optional<browser::PageCommand> command = browser::ParsePageCommand(text);
    if (command && command->action != "down")
        FUZZ_CHECK(command->url.empty() && command->title.empty());
    return 0;
}
