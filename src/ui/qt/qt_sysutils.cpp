#include <QString>

#include "../sysutils.h"
#include "pacconv/entry_names.h"

namespace ui {

// Full Unicode case mapping; a name that is not valid UTF-8 would not
// survive the round trip, so only its ASCII letters are lowered.
std::string AnsiLowerCase(const std::string& text) {
  const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (decoded.toUtf8().toStdString() == text) return decoded.toLower().toUtf8().toStdString();
  return pacconv::AsciiLower(text);
}

}  // namespace ui
