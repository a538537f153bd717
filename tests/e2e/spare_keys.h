#pragma once

// Typing text that the test keyboard map lacks (any Chinese character) with real keys.

#include <string>
#include <vector>

namespace lumat::test::e2e {

// Gives every character of a text that the keyboard map lacks (any Chinese one) a spare key
// of its own while the object lives. xdotool would otherwise bind each such character to a
// scratch key for one press and unbind it at once, and a client that reads the changed map
// after the unbinding hears another key or none: characters went missing.
class SpareKeys {
  public:
    explicit SpareKeys(const std::string& utf8);
    ~SpareKeys();
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

  private:
    // The X display, kept opaque so that Xlib's macros stay out of the tests' sources.
    void* display_;
    std::vector<int> bound_;
};

}  // namespace lumat::test::e2e
