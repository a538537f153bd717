#pragma once

// The machine code: 16 upper-case hexadecimal characters that identify this computer to
// the store's servers. It is derived once, by the installer's "/makemachine" run, from the
// serial numbers of the first disks and a checksum of the BIOS area, and stored as the
// value uid under Software\lumat in the machine hive; every other run only reads it.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace lumat::account {

// The exact length of a usable stored machine code.
inline constexpr size_t kMachineCodeChars = 16;
// How many disks are asked for their identify data.
inline constexpr int kDriveCount = 4;
// Where and how much of physical memory the BIOS checksum covers.
inline constexpr uint64_t kBiosAreaAddress = 0xFE000;
inline constexpr size_t kBiosAreaBytes = 4096;

// The 512 bytes (256 little-endian words) an ATA IDENTIFY (PACKET) DEVICE command returns.
using IdentifyData = std::array<uint8_t, 512>;
using BiosArea = std::array<uint8_t, kBiosAreaBytes>;

// The ways the machine code reaches the hardware. Each hook returns false when the device
// did not answer; a hook left empty never answers. Tests give their own.
struct DeviceAccess {
    // First way: the kernel's HDIO_GET_IDENTITY for drive 0..3.
    std::function<bool(int drive, IdentifyData& out)> identifyDrive;
    // Second way, used only when no drive answered the first: an ATA PASS-THROUGH(16)
    // IDENTIFY DEVICE sent through SG_IO to drive 0..3.
    std::function<bool(int drive, IdentifyData& out)> passThroughIdentify;
    // The BIOS area from physical memory.
    std::function<bool(BiosArea& out)> readBiosArea;
};

// The hooks that go to the real devices:
//   drive n is /dev/sda, /dev/sdb, /dev/sdc, /dev/sdd for n = 0..3, or the legacy IDE name
//   /dev/hda.. /dev/hdd when the sd node does not exist;
//   the BIOS area is read from /dev/mem at 0xFE000, which only root may open.
DeviceAccess RealDeviceAccess();
// The device path tried for a drive number, as RealDeviceAccess picks it.
std::string DrivePath(int drive);

// The stored machine code read from the machine hive now: the value when it is exactly 16
// characters long, else empty.
std::wstring LoadMachineUid();

// The process-wide machine code, read on first use (start-up calls it before anything
// else does) and never changed during the run, not even by MakeMachineCode.
const std::wstring& MachineUid();

// The serial number in identify data: words 10 to 19, each written high byte first, with
// trailing blanks cut. Leading blanks stay; a zero byte ends the text.
std::string DriveSerial(const IdentifyData& identify);

// CRC-32 (IEEE 802.3, reflected 0xEDB88320, initial all ones, final complement).
uint32_t Crc32(const uint8_t* data, size_t size);

// B: the CRC-32 of bytes 0..2047 followed by that of bytes 1024..3071, each with "%04X".
std::string BiosChecksumText(const BiosArea& area);

// The drive fingerprint D: the serials of every drive that answered the first way, or,
// when none did, of every drive whose pass-through reply carries a model number.
std::string DriveFingerprint(const DeviceAccess& devices);

// B from the device hook, or empty when the area cannot be read.
std::string BiosChecksum(const DeviceAccess& devices);

// M from D and B: the first 16 digits of the MD5 of the MD5 of D followed by B, upper-cased.
std::wstring MachineCodeFrom(const std::string& fingerprint, const std::string& biosChecksum);

// The "/makemachine" work: when the stored machine code is not usable, derives a new one
// through the given device hooks and stores it as uid. Returns true when a new code was
// stored; false when a usable one was already there or the hive could not be written.
bool MakeMachineCode(const DeviceAccess& devices);
// The same with the real devices.
bool MakeMachineCode();

}  // namespace lumat::account
