/*
 * Holds at most one dlopen handle: Open drops any earlier one before loading, Symbol answers null
 * without one, and destruction closes it.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace lumat::platform {

DynamicLibrary::~DynamicLibrary() {
    Close();
}

bool DynamicLibrary::Open(const std::string& name) {
    Close();
    // RTLD_NOW binds every symbol at load, so a missing one fails Open instead of a later call.
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        error_ = why ? why : "dlopen failed";
        return false;
    }
    error_.clear();
    return true;
}

void DynamicLibrary::Close() {
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
}

void* DynamicLibrary::Symbol(const std::string& name) const {
    if (!handle_)
        return nullptr;
    return ::dlsym(handle_, name.c_str());
}

}  // namespace lumat::platform
