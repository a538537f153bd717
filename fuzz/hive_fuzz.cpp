// The hive file parser (platform/registry.h): user.reg and machine.reg are text files that
// anything with the user's rights can change.

#include "fuzz/fuzz_check.h"
#include "platform/registry.h"

using namespace lumat;
using platform::HiveText;
using platform::RegValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const HiveText hive = HiveText::Parse(fuzz::Bytes(data, size));
    const RegValue* account = hive.Find(platform::kLumatKey, L"Account");

    // What a write keeps reads back the same and is written the same the next time.
    const std::string written = hive.Serialize();
    HiveText again = HiveText::Parse(written);
    FUZZ_CHECK(again.Serialize() == written);
    const RegValue* reread = again.Find(platform::kLumatKey, L"account");
    FUZZ_CHECK((account == nullptr) == (reread == nullptr));
    FUZZ_CHECK(account == nullptr || *account == *reread);

    // A value set is found under any case of its names; a deleted one is gone.
    again.Set(L"Software\\Lumat", L"LoginType", uint32_t{30});
    const RegValue* type = again.Find(platform::kLumatKey, L"LOGINTYPE");
    FUZZ_CHECK(type != nullptr && *type == RegValue(uint32_t{30}));
    FUZZ_CHECK(again.Delete(platform::kLumatKey, L"logintype"));
    FUZZ_CHECK(again.Find(platform::kLumatKey, L"LoginType") == nullptr);
    FUZZ_CHECK(!again.Delete(platform::kLumatKey, L"LoginType"));
    return 0;
}
