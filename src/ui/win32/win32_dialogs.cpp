#include <windows.h>
// The headers that build on <windows.h> come after it.
#include <commdlg.h>

#include <vector>

#include "../dialogs.h"
#include "../forms.h"
#include "backend.h"

namespace ui {

namespace {

// "a|b|c|d" becomes "a\0b\0c\0d\0\0", the form the dialog reads.
std::wstring ToWindowsFilter(const std::string& filter) {
  if (filter.empty()) return {};
  std::wstring out = pacconv::os::Utf8ToUtf16(filter);
  for (wchar_t& c : out)
    if (c == L'|') c = L'\0';
  out.append(2, L'\0');
  return out;
}

DWORD ToWindowsFlags(TOpenOptions options) {
  const struct {
    TOpenOption option;
    DWORD flag;
  } flags[] = {{ofHideReadOnly, OFN_HIDEREADONLY},
               {ofAllowMultiSelect, OFN_ALLOWMULTISELECT},
               {ofPathMustExist, OFN_PATHMUSTEXIST},
               {ofFileMustExist, OFN_FILEMUSTEXIST},
               {ofEnableSizing, OFN_ENABLESIZING}};
  // The program's current folder stays where it was: otherwise the folder
  // an archive was chosen from could not be removed while it runs.
  DWORD out = OFN_EXPLORER | OFN_NOCHANGEDIR;
  for (const auto& f : flags)
    if (options & f.option) out |= f.flag;
  return out;
}

// One choice is its full path; several are the folder, then each name, all
// ending in a NUL, with one more at the end.
std::vector<std::string> ChosenPaths(const std::vector<wchar_t>& buffer) {
  std::vector<std::wstring> parts;
  for (const wchar_t* p = buffer.data(); *p != L'\0'; p += parts.back().size() + 1) parts.emplace_back(p);
  std::vector<std::string> paths;
  if (parts.size() == 1) {
    paths.push_back(pacconv::os::Utf16ToUtf8(parts[0]));
  } else if (parts.size() > 1) {
    std::wstring folder = parts[0];
    if (folder.back() != L'\\') folder += L'\\';
    for (size_t i = 1; i < parts.size(); ++i) paths.push_back(pacconv::os::Utf16ToUtf8(folder + parts[i]));
  }
  return paths;
}

}  // namespace

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenDialog::Execute() {
  files_.Clear();
  const std::wstring filter = ToWindowsFilter(filter_);
  // Room for a few thousand chosen names: the dialog cannot grow it, and
  // fails the whole choice when it is too small.
  std::vector<wchar_t> buffer(size_t{1} << 20, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = win32::DialogOwner();
  ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.Flags = ToWindowsFlags(options_);
  if (!GetOpenFileNameW(&ofn)) return false;
  for (const std::string& path : ChosenPaths(buffer)) files_.Add(path);
  return files_.Count() > 0;
}

void ShowMessage(const std::string& text) {
  if (Application->Terminated()) return;
  HWND owner = win32::DialogOwner();
  MessageBoxW(owner, pacconv::os::Utf8ToUtf16(text).c_str(), pacconv::os::Utf8ToUtf16(Application->Title()).c_str(),
              MB_OK | (owner == nullptr ? MB_TASKMODAL : MB_APPLMODAL));
}

void MessageBeep(unsigned type) { ::MessageBeep(type); }

}  // namespace ui
