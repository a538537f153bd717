#pragma once

// The few Windows handle and message types the client's code is written in. A window handle
// is an opaque id from the window library's handle table, never a pointer to memory.

#include <cstdint>

struct HWND__;
using HWND = HWND__*;
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
