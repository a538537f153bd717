/*
 * Redirects descriptor 2 into an anonymous temporary file for as long as the object lives, so a
 * test can read back what was printed. The constructor flushes stdio and swaps the descriptor.
 * Text puts the saved stderr back and reads the file. The destructor does the same restore when
 * Text was never called, then closes the file.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace lumat::test {

// Sends everything written to file descriptor 2 into a temporary file while it lives.
class CaptureStderr {
  public:
    CaptureStderr() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0)
            throw std::runtime_error("cannot redirect stderr");
    }
    ~CaptureStderr() {
        Restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    CaptureStderr(const CaptureStderr&) = delete;
    CaptureStderr& operator=(const CaptureStderr&) = delete;

    // Everything written so far; stops the capture.
    std::string Text() {
        Restore();
        std::string text;
        char buffer[4096];
        off_t offset = 0;
        ssize_t n;
        // pread reads from an explicit offset, starting at zero, because the shared file position
        // sits at the end after the captured writes.
        while ((n = pread(fileno(file_), buffer, sizeof buffer, offset)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        return text;
    }

  private:
    void Restore() {
        if (saved_ >= 0) {
            // Flushing before the swap back makes text still held in stdio's buffer land in the
            // capture file rather than on the real stderr.
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace lumat::test
