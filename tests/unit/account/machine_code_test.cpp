// The machine code: serials from identify data, the BIOS checksum windows, which drives
// count, the double MD5, and how the stored value is loaded and kept.

#include "account/machine_code.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <optional>

#include "app/settings.h"
#include "platform/registry.h"
#include "support/temp_env.h"

namespace lumat::account {
namespace {

using platform::Hive;
using platform::kLumatKey;

// Identify data whose serial field reads `serial` (20 characters), stored the way a drive
// sends it: each word low byte first, so the first character sits in the second byte.
IdentifyData WithSerial(const std::string& serial, uint8_t modelFirstByte = 'M') {
    // Bytes 20 to 39 hold ten words. For example, a serial starting "AB" puts 'B' in byte 20 and
    // 'A' in byte 21. Byte 54 holds modelFirstByte, and a zero there stands for a drive with no
    // model number.
    EXPECT_EQ(serial.size(), 20u);
    IdentifyData data{};
    for (size_t i = 0; i < 10; ++i) {
        data[20 + 2 * i + 1] = static_cast<uint8_t>(serial[2 * i]);
        data[20 + 2 * i] = static_cast<uint8_t>(serial[2 * i + 1]);
    }
    data[54] = modelFirstByte;
    return data;
}

// Gives the MD5 as 32 lowercase hex characters, so that hashing the result again hashes this text,
// not the raw digest.
std::string Md5Digits(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string text;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        text += two;
    }
    return text;
}

// M as the derivation defines it, computed here from first principles.
std::wstring ExpectedCode(const std::string& fingerprint, const std::string& bios) {
    // The MD5 of the fingerprint plus the BIOS text is taken, then the MD5 of that hex text; the
    // first 16 hex characters of the second are upper-cased.
    std::string m = Md5Digits(Md5Digits(fingerprint + bios)).substr(0, 16);
    std::wstring wide;
    for (char c : m) wide.push_back(static_cast<wchar_t>(std::toupper(c)));
    return wide;
}

// A fixed-seed linear congruential generator keeps bits 16 to 23 of each state, so the content is
// varied but the checksums are the same on every run.
BiosArea Pattern() {
    BiosArea area{};
    uint32_t state = 0x12345678;
    for (auto& byte : area) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return area;
}

std::wstring StoredUid() {
    std::wstring value;
    platform::RegGetString(Hive::LocalMachine, kLumatKey, app::reg::kUid, value);
    return value;
}

TEST(DriveSerialTest, ReadsWordsHighByteFirstAndCutsOnlyTrailingBlanks) {
    test::TempEnv env;
    struct Case {
        std::string field;
        std::string serial;
    } cases[] = {
        {"WD-WCC4E1234567     ", "WD-WCC4E1234567"},
        {"   S3Z9NB0K123456A  ", "   S3Z9NB0K123456A"},  // leading blanks stay
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
        {"X                   ", "X"},
        {"                    ", ""},
        {std::string("AB\0\0CD", 6) + std::string(14, ' '), "AB"},  // a zero ends the text
    };
    // WithSerial swaps each byte pair, so DriveSerial has to swap them back. Only trailing blanks
    // are cut, and a zero byte ends the text.
    for (const Case& c : cases) EXPECT_EQ(DriveSerial(WithSerial(c.field)), c.serial) << c.field;
}

TEST(BiosChecksumTest, TwoOverlappingWindowsAsInZlib) {
    test::TempEnv env;
    BiosArea area = Pattern();
    // The first window is bytes 0 to 2047 and the second is bytes 1024 to 3071, so they overlap on
    // 1024 to 2047. Byte 3000 lies only in the second.
    uLong first = crc32(0L, area.data(), 2048);
    uLong second = crc32(0L, area.data() + 1024, 2048);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%04X%04X", static_cast<unsigned>(first),
                  static_cast<unsigned>(second));
    EXPECT_EQ(BiosChecksumText(area), expected);
    // Changing a byte only the second window covers changes only the second value.
    area[3000] ^= 0xFF;
    std::string changed = BiosChecksumText(area);
    EXPECT_EQ(changed.substr(0, 8), std::string(expected).substr(0, 8));
    EXPECT_NE(changed, expected);
}

TEST(BiosChecksumTest, Crc32CheckValue) {
    test::TempEnv env;
    const std::string check = "123456789";
    // 0xCBF43926 is the standard CRC-32 check value for "123456789". A null pointer with length
    // zero gives 0.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

// Fake devices that answer from tables and count what was asked.
struct FakeDevices {
    std::map<int, IdentifyData> first;
    std::map<int, IdentifyData> second;
    std::optional<BiosArea> bios;
    int firstCalls = 0;
    int secondCalls = 0;
    int biosCalls = 0;

    DeviceAccess Access() {
        DeviceAccess access;
        // The hooks capture this, so the DeviceAccess must not outlive the FakeDevices.
        access.identifyDrive = [this](int drive, IdentifyData& out) {
            ++firstCalls;
            auto it = first.find(drive);
            if (it == first.end())
                return false;
            out = it->second;
            return true;
        };
        access.passThroughIdentify = [this](int drive, IdentifyData& out) {
            ++secondCalls;
            auto it = second.find(drive);
            if (it == second.end())
                return false;
            out = it->second;
            return true;
        };
        access.readBiosArea = [this](BiosArea& out) {
            ++biosCalls;
            if (!bios)
                return false;
            out = *bios;
            return true;
        };
        return access;
    }
};

TEST(DriveFingerprintTest, EveryAnsweringDriveAddsItsSerialInDriveOrder) {
    test::TempEnv env;
    FakeDevices devices;
    devices.first[3] = WithSerial("THIRD               ");
    devices.first[1] = WithSerial("  FIRST             ");
    devices.second[0] = WithSerial("NEVER ASKED         ");
    // Drives 0 to 3 are each asked once, giving four calls. Serials are joined in index order,
    // with leading blanks kept. Pass-through is never tried once any drive has answered the first
    // way.
    EXPECT_EQ(DriveFingerprint(devices.Access()), "  FIRSTTHIRD");
    EXPECT_EQ(devices.firstCalls, 4);
    EXPECT_EQ(devices.secondCalls, 0);
}

TEST(DriveFingerprintTest, ABlankSerialStillCountsAsAnAnswer) {
    test::TempEnv env;
    FakeDevices devices;
    devices.first[0] = WithSerial(std::string(20, ' '));
    devices.second[0] = WithSerial("PASS-THROUGH        ");
    // A blank serial adds nothing, but drive 0 still counts as having answered, so pass-through is
    // not tried.
    EXPECT_EQ(DriveFingerprint(devices.Access()), "");
    EXPECT_EQ(devices.secondCalls, 0);
}

TEST(DriveFingerprintTest, PassThroughIsTheSecondWayAndNeedsAModelNumber) {
    test::TempEnv env;
    FakeDevices devices;
    devices.second[0] = WithSerial("NOMODEL             ", 0);
    devices.second[1] = WithSerial("SECOND              ");
    devices.second[2] = WithSerial("THIRD               ");
    // No drive answers the first way, so all four go through pass-through. Drive 0 is then skipped
    // for its zero model byte.
    EXPECT_EQ(DriveFingerprint(devices.Access()), "SECONDTHIRD");
    EXPECT_EQ(devices.firstCalls, 4);
    EXPECT_EQ(devices.secondCalls, 4);
}

TEST(MachineCodeTest, NothingAnsweringGivesTheHashOfTheEmptyText) {
    test::TempEnv env;
    // This is the code when the input is empty. The BIOS is asked exactly once even though nothing
    // answers.
    EXPECT_EQ(MachineCodeFrom("", ""), L"74BE16979710D4C4");
    FakeDevices devices;
    EXPECT_TRUE(MakeMachineCode(devices.Access()));
    EXPECT_EQ(StoredUid(), L"74BE16979710D4C4");
    EXPECT_EQ(devices.biosCalls, 1);

    // A second TempEnv points at a fresh machine hive, so no code is stored yet and
    // MakeMachineCode derives one again.
    test::TempEnv other;
    EXPECT_TRUE(MakeMachineCode(DeviceAccess{}));  // hooks that are not there never answer
    EXPECT_EQ(StoredUid(), L"74BE16979710D4C4");
}

TEST(MachineCodeTest, DrivesAndBiosGoIntoTheStoredCode) {
    test::TempEnv env;
    FakeDevices devices;
    devices.first[0] = WithSerial("WD-WCC4E1234567     ");
    devices.first[2] = WithSerial("S3Z9NB0K123456A     ");
    devices.bios = Pattern();
    EXPECT_TRUE(MakeMachineCode(devices.Access()));
    const std::string bios = BiosChecksumText(*devices.bios);
    // The serials are joined without a separator and with trailing blanks cut, then the BIOS
    // checksum text is appended.
    EXPECT_EQ(StoredUid(), ExpectedCode("WD-WCC4E1234567S3Z9NB0K123456A", bios));
    EXPECT_EQ(StoredUid().size(), 16u);
    for (wchar_t c : StoredUid()) EXPECT_TRUE(std::isxdigit(c) && !std::islower(c));

    // Without the BIOS area only the serials count.
    test::TempEnv other;
    devices.bios.reset();
    EXPECT_TRUE(MakeMachineCode(devices.Access()));
    EXPECT_EQ(StoredUid(), ExpectedCode("WD-WCC4E1234567S3Z9NB0K123456A", ""));
}

TEST(MachineCodeTest, LoadTakesOnlyExactlySixteenCharacters) {
    struct Case {
        std::wstring stored;
        std::wstring loaded;
    } cases[] = {
        {L"0123456789ABCDEF", L"0123456789ABCDEF"},
        {L"anything-16-long", L"anything-16-long"},  // only the length is checked
        {L"0123456789ABCDE", L""},
        {L"0123456789ABCDEF0", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        // Each case gets its own environment, so no stored value carries over to the next.
        test::TempEnv env;
        ASSERT_TRUE(
            platform::RegSetString(Hive::LocalMachine, kLumatKey, app::reg::kUid, c.stored));
        EXPECT_EQ(LoadMachineUid(), c.loaded) << c.stored.size();
    }
    test::TempEnv absent;
    EXPECT_EQ(LoadMachineUid(), L"");
    // A DWORD stored under the same name is not loaded as a code.
    ASSERT_TRUE(platform::RegSetDword(Hive::LocalMachine, kLumatKey, app::reg::kUid, 16));
    EXPECT_EQ(LoadMachineUid(), L"");
}

TEST(MachineCodeTest, MakeLeavesAUsableCodeAloneAndReplacesAnUnusableOne) {
    test::TempEnv env;
    ASSERT_TRUE(
        platform::RegSetString(Hive::LocalMachine, kLumatKey, app::reg::kUid, L"0123456789ABCDEF"));
    FakeDevices devices;
    devices.first[0] = WithSerial("WD-WCC4E1234567     ");
    // A stored code of exactly 16 characters is kept: the call returns false without querying any
    // device. A 15-character one is replaced and the call returns true.
    EXPECT_FALSE(MakeMachineCode(devices.Access()));
    EXPECT_EQ(StoredUid(), L"0123456789ABCDEF");
    EXPECT_EQ(devices.firstCalls, 0);

    ASSERT_TRUE(
        platform::RegSetString(Hive::LocalMachine, kLumatKey, app::reg::kUid, L"0123456789ABCDE"));
    EXPECT_TRUE(MakeMachineCode(devices.Access()));
    EXPECT_EQ(StoredUid(), ExpectedCode("WD-WCC4E1234567", ""));
}

TEST(MachineCodeTest, TheProcessWideCodeIsReadOnceAndNeverChanges) {
    test::TempEnv env;
    ASSERT_TRUE(
        platform::RegSetString(Hive::LocalMachine, kLumatKey, app::reg::kUid, L"FEDCBA9876543210"));
    // MachineUid reads the code once and returns the same reference afterwards, so later registry
    // writes are not seen.
    const std::wstring& first = MachineUid();
    EXPECT_EQ(first, L"FEDCBA9876543210");
    ASSERT_TRUE(
        platform::RegSetString(Hive::LocalMachine, kLumatKey, app::reg::kUid, L"0000000000000000"));
    EXPECT_EQ(MachineUid(), L"FEDCBA9876543210");
    EXPECT_EQ(&MachineUid(), &first);
}

}  // namespace
}  // namespace lumat::account
