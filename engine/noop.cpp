// The exported functions this engine does not implement. They exist so that a loader
// finds every name of the table; each ignores its arguments and returns zero, false, a
// null pointer or an all-zero structure.

#include <type_traits>

#include "engine/wke.h"

namespace {

template <class T>
T Zero() {
    if constexpr (std::is_void_v<T>)
        return;
    else
        return T{};
}

}  // namespace

#pragma GCC diagnostic ignored "-Wunused-parameter"

#define WKE_REAL(family, ret, name, params)
#define WKE_NOOP(family, ret, name, params) \
    extern "C" ret name params {            \
        return Zero<ret>();                 \
    }
#include "engine/wke_functions.h"
#undef WKE_REAL
#undef WKE_NOOP
