// Letter case the Windows way.
#include <windows.h>

#include "../sysutils.h"
#include "pacconv/entry_names.h"
#include "pacconv/os.h"

namespace ui {

// The invariant locale's mapping, so that a name is lowered the same way on
// a Turkish, French or Japanese Windows. A name that is not valid UTF-8
// would not survive the round trip, so only its ASCII letters are lowered.
std::string AnsiLowerCase(const std::string& text) {
  const std::wstring wide = pacconv::os::Utf8ToUtf16(text);
  if (pacconv::os::Utf16ToUtf8(wide) == text) {
    std::wstring lower(wide.size() * 2 + 1, L'\0');
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                                lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
    if (n > 0) return pacconv::os::Utf16ToUtf8(std::wstring_view(lower.data(), static_cast<size_t>(n)));
  }
  return pacconv::AsciiLower(text);
}

}  // namespace ui
