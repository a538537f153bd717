#pragma once

// A message box with no owner window, as the client shows where no window of its own can
// (start-up failures, the crash message).

#include <string>

namespace lumat::platform {

// Kinds, as the Windows message-box style values the client's code is written in.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbDefButton2 = 0x100;

// Results.
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows a modal GTK message dialog with the caption as its title: the icon by kind & 0xF0
// (error, question, warning, information, or none), Yes and No buttons for kMbYesNo and an
// OK button otherwise. Returns kIdOk, kIdYes or kIdNo; closing a Yes/No box counts as No.
// Initialises GTK when nothing has yet; call it on the thread that runs GTK.
//
// Without a display it writes "caption: text" to stderr and returns kIdOk. When the
// environment has LUMAT_AUTOCLOSE_MESSAGES=1 it writes the same line and returns the
// default button's answer (OK, or Yes unless kMbDefButton2 makes it No) without waiting,
// so that automated runs never block on a box.
int ShowSystemMessageBox(const std::wstring& text, const std::wstring& caption, unsigned kind);

}  // namespace lumat::platform
