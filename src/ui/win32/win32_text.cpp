#include <algorithm>

#include "backend.h"

namespace ui::win32 {

std::string WindowText(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  const int n = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
  return pacconv::os::Utf16ToUtf8(std::wstring_view(text.data(), static_cast<size_t>(std::max(n, 0))));
}

namespace {

// Faces made for Japanese user interfaces, in the order they stand in for
// one the system lacks: MS UI Gothic is MS PGothic's own design.
constexpr const wchar_t* kJapaneseUiFaces[] = {L"MS UI Gothic", L"Yu Gothic UI", L"Meiryo UI"};

struct FaceSearch {
  bool (*take)(const LOGFONTW&);
  std::wstring found;
};

int CALLBACK OnFace(const LOGFONTW* face, const TEXTMETRICW*, DWORD, LPARAM data) {
  auto* search = reinterpret_cast<FaceSearch*>(data);
  if (!search->take(*face)) return 1;
  search->found = face->lfFaceName;
  return 0;
}

// The first face the system has for `charset` that `take` accepts, among
// those called `face` (or all, for an empty one).
std::wstring FindFace(HDC dc, const std::wstring& face, BYTE charset, bool (*take)(const LOGFONTW&)) {
  LOGFONTW wanted{};
  wanted.lfCharSet = charset;
  face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
  FaceSearch search{take, {}};
  EnumFontFamiliesExW(dc, &wanted, &OnFace, reinterpret_cast<LPARAM>(&search), 0);
  return search.found;
}

bool AnyFace(const LOGFONTW&) { return true; }
// Proportional and upright: "@" faces are for vertical writing.
bool ProportionalFace(const LOGFONTW& f) {
  return (f.lfPitchAndFamily & 3) == VARIABLE_PITCH && f.lfFaceName[0] != L'@';
}

// The Japanese face to draw with. Where the face asked for is missing, the
// system would pick one of its own, often of fixed pitch, in which the
// form's texts no longer fit their labels ("ＭＳ Ｐゴシック" on a Windows
// without the Japanese supplemental fonts): a proportional Japanese face
// that is there takes its place.
std::wstring JapaneseFace(const std::wstring& asked) {
  HDC dc = GetDC(nullptr);
  // Asked for by the name the system knows it by, it keeps that name.
  std::wstring face = FindFace(dc, asked, SHIFTJIS_CHARSET, AnyFace).empty() ? std::wstring() : asked;
  for (const wchar_t* ui : kJapaneseUiFaces)
    if (face.empty()) face = FindFace(dc, ui, SHIFTJIS_CHARSET, AnyFace);
  if (face.empty()) face = FindFace(dc, L"", SHIFTJIS_CHARSET, ProportionalFace);
  ReleaseDC(nullptr, dc);
  return face.empty() ? asked : face;
}

}  // namespace

HFONT MakeFont(const TFont& font) {
  const bool japanese = font.Charset == fcShiftJis;
  const std::wstring face =
      japanese ? JapaneseFace(pacconv::os::Utf8ToUtf16(font.Name)) : pacconv::os::Utf8ToUtf16(font.Name);
  return CreateFontW(font.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     japanese ? SHIFTJIS_CHARSET : DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

SIZE MeasureText(HFONT font, const std::string& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  const std::wstring wide = pacconv::os::Utf8ToUtf16(text);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  size.cy = metrics.tmHeight;
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

}  // namespace ui::win32
