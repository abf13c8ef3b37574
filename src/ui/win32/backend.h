// What the Win32 back end keeps behind the layer's Impl pointers, and the
// helpers its sources share. Private to the back end and its tests.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "../controls.h"
#include "../forms.h"
// The program keeps UTF-8; every call into Windows takes and gives UTF-16
// (pacconv::os::Utf8ToUtf16, pacconv::os::Utf16ToUtf8).
#include "pacconv/os.h"

namespace ui {

namespace win32 {

std::string WindowText(HWND hwnd);

// A font object for `font`; the caller deletes it.
HFONT MakeFont(const TFont& font);
// Width of `text` and the line height in `font`, in pixels.
SIZE MeasureText(HFONT font, const std::string& text);

// The window a modal box or dialog should belong to: the main form's
// while it is shown.
HWND DialogOwner();

}  // namespace win32

struct TControl::Impl {
  Impl(TForm* owner, HWND window) : form(owner), hwnd(window) {}
  TForm* form;
  HWND hwnd;
  std::optional<TFont> ownFont;
  HFONT font = nullptr;  // owned; only with ownFont
};

struct TForm::Impl {
  HWND hwnd = nullptr;
  HFONT font = nullptr;  // owned
  HBRUSH background = nullptr;
  COLORREF backgroundColor = 0;
  DWORD style = 0;
  int clientWidth = 0;
  int clientHeight = 0;
  std::vector<TControl*> controls;  // in creation order
  HWND lastFocus = nullptr;

  HFONT FontOf(const TControl& c) const { return c.impl()->font != nullptr ? c.impl()->font : font; }
  // Re-sizes the frame around the stored client size after a style change.
  void ApplyFrame();
};

}  // namespace ui
