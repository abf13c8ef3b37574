// What the Qt back end keeps behind the layer's Impl pointers. Private to
// the back end: nothing outside src/ui/qt includes it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>

#include "../controls.h"
#include "../forms.h"

namespace ui {

QFont ToQFont(const TFont& font);
// The layer's UTF-8 as Qt's text.
inline QString Q(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

struct TControl::Impl {
  explicit Impl(TForm* owner, QWidget* shown) : form(owner), widget(shown) {}
  TForm* form;
  QPointer<QWidget> widget;
  std::optional<TFont> ownFont;
  // The height the layout gave the control. A label's widget may be
  // taller than its box (see TLabel::AdjustBounds); the layout and Height()
  // go by the box.
  std::optional<int> boxHeight;
};

struct TForm::Impl {
  QPointer<QWidget> window;
};

}  // namespace ui
