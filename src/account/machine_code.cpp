#include "account/machine_code.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/settings.h"
#include "net/md5.h"
#include "platform/codepage.h"
#include "platform/file_descriptor.h"
#include "platform/registry.h"

namespace lumat::account {

namespace {

// The fingerprint never grows past this many bytes, whatever the drives report.
constexpr size_t kFingerprintMaxBytes = 4096;
// The identify data's serial number: words 10 to 19.
constexpr size_t kSerialFirstWord = 10;
constexpr size_t kSerialWords = 10;
// Byte 54 opens the model number; a pass-through reply without one is no answer.
constexpr size_t kModelFirstByte = 54;
// Md5Hex buffers: F is carried in at most 255 characters, M is cut to 16 digits.
constexpr size_t kHashTextBuffer = 256;

constexpr uint8_t kAtaIdentifyDevice = 0xEC;
constexpr uint8_t kAtaIdentifyPacketDevice = 0xA1;

// The kernel hands the string fields of HDIO_GET_IDENTITY over in reading order, while
// the drive itself sends every word low byte first. Swapping them back gives the layout
// the serial rule is written for, so a disk yields the same serial as it does elsewhere.
void RestoreDriveWordOrder(IdentifyData& identify) {
    struct Field {
        size_t firstWord, words;
    };
    // Serial number, firmware revision and model number.
    for (Field field : {Field{10, 10}, Field{23, 4}, Field{27, 20}}) {
        for (size_t word = field.firstWord; word < field.firstWord + field.words; ++word)
            std::swap(identify[2 * word], identify[2 * word + 1]);
    }
}

bool HdioIdentify(int drive, IdentifyData& out) {
    platform::UniqueFd fd(open(DrivePath(drive).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return false;
    IdentifyData identify{};
    if (ioctl(fd.get(), HDIO_GET_IDENTITY, identify.data()) != 0)
        return false;
    RestoreDriveWordOrder(identify);
    out = identify;
    return true;
}

// One ATA command through the SCSI generic layer as ATA PASS-THROUGH(16), PIO data-in,
// one 512-byte block. True when the command completed without error.
bool SendAtaIdentify(int fd, uint8_t command, IdentifyData& out) {
    uint8_t cdb[16] = {};
    cdb[0] = 0x85;    // ATA PASS-THROUGH(16)
    cdb[1] = 4 << 1;  // protocol: PIO data-in
    cdb[2] = 0x0E;    // T_DIR from the device, length in blocks, taken from the count
    cdb[6] = 1;       // sector count: one block
    cdb[13] = 0xA0;   // device register
    cdb[14] = command;
    uint8_t sense[32] = {};
    IdentifyData identify{};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.mx_sb_len = sizeof sense;
    io.sbp = sense;
    io.dxfer_len = identify.size();
    io.dxferp = identify.data();
    io.timeout = 10000;  // milliseconds
    if (ioctl(fd, SG_IO, &io) != 0)
        return false;
    if (io.host_status != 0 || (io.driver_status & 0x0f) != 0)
        return false;
    if (io.masked_status != 0) {
        // Some translators report success as CHECK CONDITION with "ATA pass-through
        // information available" (additional sense 00h/1Dh); anything else is an error.
        bool descriptorFormat = io.sb_len_wr >= 4 && (sense[0] & 0x7f) >= 0x72;
        uint8_t asc = descriptorFormat ? sense[2] : (io.sb_len_wr >= 14 ? sense[12] : 0xff);
        uint8_t ascq = descriptorFormat ? sense[3] : (io.sb_len_wr >= 14 ? sense[13] : 0xff);
        if (!(asc == 0x00 && ascq == 0x1D))
            return false;
    }
    out = identify;
    return true;
}

bool SgioIdentify(int drive, IdentifyData& out) {
    platform::UniqueFd fd(open(DrivePath(drive).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return false;
    // A packet device (an optical drive) refuses IDENTIFY DEVICE and answers only the
    // packet variant.
    return SendAtaIdentify(fd.get(), kAtaIdentifyDevice, out) ||
           SendAtaIdentify(fd.get(), kAtaIdentifyPacketDevice, out);
}

bool ReadPhysicalBiosArea(BiosArea& out) {
    platform::UniqueFd fd(open("/dev/mem", O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return false;
    size_t done = 0;
    while (done < out.size()) {
        ssize_t got = pread(fd.get(), out.data() + done, out.size() - done,
                            static_cast<off_t>(kBiosAreaAddress + done));
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

const uint32_t* CrcTable() {
    static const auto table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table.data();
}

}  // namespace

std::string DrivePath(int drive) {
    const char letter = static_cast<char>('a' + drive);
    std::string scsi = std::string("/dev/sd") + letter;
    struct stat info;
    if (stat(scsi.c_str(), &info) == 0)
        return scsi;
    return std::string("/dev/hd") + letter;
}

DeviceAccess RealDeviceAccess() {
    DeviceAccess devices;
    devices.identifyDrive = HdioIdentify;
    devices.passThroughIdentify = SgioIdentify;
    devices.readBiosArea = ReadPhysicalBiosArea;
    return devices;
}

std::wstring LoadMachineUid() {
    std::wstring value;
    if (!platform::RegGetString(platform::Hive::LocalMachine, platform::kLumatKey, app::reg::kUid,
                                value))
        return {};
    return value.size() == kMachineCodeChars ? value : std::wstring();
}

const std::wstring& MachineUid() {
    static const std::wstring uid = LoadMachineUid();
    return uid;
}

std::string DriveSerial(const IdentifyData& identify) {
    std::string serial;
    for (size_t word = kSerialFirstWord; word < kSerialFirstWord + kSerialWords; ++word) {
        serial.push_back(static_cast<char>(identify[2 * word + 1]));
        serial.push_back(static_cast<char>(identify[2 * word]));
    }
    // The fingerprint is text: a zero byte ends the serial as it would end a C string.
    serial.resize(std::strlen(serial.c_str()));
    while (!serial.empty() && serial.back() == ' ') serial.pop_back();
    return serial;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    const uint32_t* table = CrcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::string BiosChecksumText(const BiosArea& area) {
    // "%04X" gives at least four digits and all eight when the value needs them; the
    // stored codes of existing installations were made this way, so it stays.
    char text[2 * 8 + 1];
    std::snprintf(text, sizeof text, "%04X%04X", Crc32(area.data(), 2048),
                  Crc32(area.data() + 1024, 2048));
    return text;
}

std::string DriveFingerprint(const DeviceAccess& devices) {
    std::string fingerprint;
    auto append = [&](const std::string& serial) {
        fingerprint.append(serial, 0, kFingerprintMaxBytes - fingerprint.size());
    };
    bool anyAnswered = false;
    for (int drive = 0; drive < kDriveCount && devices.identifyDrive; ++drive) {
        IdentifyData identify{};
        if (!devices.identifyDrive(drive, identify))
            continue;
        anyAnswered = true;
        append(DriveSerial(identify));
    }
    if (anyAnswered)
        return fingerprint;
    for (int drive = 0; drive < kDriveCount && devices.passThroughIdentify; ++drive) {
        IdentifyData identify{};
        if (!devices.passThroughIdentify(drive, identify))
            continue;
        if (identify[kModelFirstByte] == 0)
            continue;
        append(DriveSerial(identify));
    }
    return fingerprint;
}

std::string BiosChecksum(const DeviceAccess& devices) {
    if (!devices.readBiosArea)
        return {};
    BiosArea area{};
    if (!devices.readBiosArea(area))
        return {};
    return BiosChecksumText(area);
}

std::wstring MachineCodeFrom(const std::string& fingerprint, const std::string& biosChecksum) {
    const std::string input = fingerprint + biosChecksum;
    char first[kHashTextBuffer];
    net::Md5Hex(input.c_str(), first, sizeof first);
    std::wstring f = platform::AnsiToWide(first);
    if (f.empty())
        f = L"1";
    char second[kMachineCodeChars + 1];
    net::Md5Hex(platform::WideToAnsi(f).c_str(), second, sizeof second);
    std::wstring code;
    for (const char* c = second; *c != '\0'; ++c)
        code.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(*c))));
    return code;
}

bool MakeMachineCode(const DeviceAccess& devices) {
    if (!LoadMachineUid().empty())
        return false;
    const std::wstring code = MachineCodeFrom(DriveFingerprint(devices), BiosChecksum(devices));
    return platform::RegSetString(platform::Hive::LocalMachine, platform::kLumatKey, app::reg::kUid,
                                  code);
}

bool MakeMachineCode() {
    return MakeMachineCode(RealDeviceAccess());
}

}  // namespace lumat::account
