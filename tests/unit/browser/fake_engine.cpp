// A stand-in engine for the loader's tests: every function of the table as a no-op, a
// wkeInitializeEx that counts its calls, a wkeSetCaFile that keeps its path, and one
// function with a recognisable answer.
// Each variant's export list leaves out the names that variant lacks.

#include <string>
#include <type_traits>

#include "engine/wke.h"

namespace {

int g_initCount = 0;
const wkeSettings* g_lastSettings = nullptr;
std::string g_lastCaFile = "(never set)";

template <class T>
T Zero() {
    if constexpr (std::is_void_v<T>)
        return;
    else
        return T{};
}

}  // namespace

#pragma GCC diagnostic ignored "-Wunused-parameter"

// wkeGetVersion is written out below; its generated twin gets another, unexported name.
#define wkeGetVersion fakeGeneratedGetVersion
#define WKE_ENTRY(family, ret, name, params)                            \
    extern "C" __attribute__((visibility("default"))) ret name params { \
        return Zero<ret>();                                             \
    }
#define WKE_REAL WKE_ENTRY
#define WKE_NOOP WKE_ENTRY
#include "engine/wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP
#undef WKE_ENTRY
#undef wkeGetVersion

extern "C" {

unsigned int wkeGetVersion(void) {
    return 0x20250101;
}

void wkeInitializeEx(const wkeSettings* settings) {
    ++g_initCount;
    g_lastSettings = settings;
}

void wkeSetCaFile(const char* path) {
    g_lastCaFile = path ? path : "(null)";
}

__attribute__((visibility("default"))) const char* lumatTestEngineLastCaFile(void) {
    return g_lastCaFile.c_str();
}

__attribute__((visibility("default"))) int lumatTestEngineInitCount(void) {
    return g_initCount;
}

__attribute__((visibility("default"))) const void* lumatTestEngineLastSettings(void) {
    return g_lastSettings;
}

}  // extern "C"
