#pragma once

#include <string>

namespace lumat::platform {

// A shared library opened with dlopen. A bare name resolves beside the executable first,
// through the executable's RUNPATH $ORIGIN.
class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    void* Symbol(const std::string& name) const;
    // dlerror's text for the last failure of Open.
    const std::string& LastError() const { return error_; }

  private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace lumat::platform
