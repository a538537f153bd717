/*
 * Answers questions about the running system without keeping state: a fixed table maps a Windows
 * major.minor pair to a name, the system name is a constant, and the kernel's word size comes from
 * the machine field of uname.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <cstring>

namespace lumat::platform {

std::optional<std::wstring> WindowsVersionName(unsigned major, unsigned minor) {
    struct Entry {
        unsigned major, minor;
        const wchar_t* name;
    };
    static constexpr Entry kNames[] = {
        {5, 0, L"Windows2000"}, {5, 1, L"WindowsXP"}, {5, 2, L"Windows2003"}, {6, 0, L"Vista"},
        {6, 1, L"Windows7"},    {6, 2, L"Windows8"},  {6, 3, L"Windows8.1"},  {10, 0, L"windows10"},
    };
    for (const Entry& e : kNames)
        if (e.major == major && e.minor == minor)
            return std::wstring(e.name);
    return std::nullopt;
}

std::wstring CurrentOsName() {
    return L"Linux";
}

unsigned KernelBitness() {
    struct utsname info {};
    // If uname fails, the width of this build's pointers is returned instead, e.g. 64 for a 64-bit
    // binary.
    if (uname(&info) != 0)
        return sizeof(void*) * 8;
    const char* m = info.machine;
    for (const char* wide : {"x86_64", "aarch64", "ppc64", "ppc64le", "s390x", "riscv64", "mips64",
                             "loongarch64", "sparc64", "alpha", "ia64"})
        if (std::strcmp(m, wide) == 0)
            return 64;
    return 32;
}

}  // namespace lumat::platform
