// What the controls keep and check the same way on every back end.
#include "controls.h"

#include "frame_clock.h"

namespace ui {

void TControl::Changed() { FrameClock::Get().Changed(this); }

void TControl::Update() { FrameClock::Get().Update(this); }

void TLabel::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  Changed();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  AdjustBounds();
}

void TLabel::LayoutChanged() { AdjustBounds(); }

void TProgressBar::SetMin(int min) {
  min_ = min;
  if (max_ < min_) max_ = min_;
  if (position_ < min_) position_ = min_;
  Changed();
}

void TProgressBar::SetMax(int max) {
  max_ = max;
  if (min_ > max_) min_ = max_;
  if (position_ > max_) position_ = max_;
  Changed();
}

void TProgressBar::SetPosition(int position) {
  position_ = position < min_ ? min_ : (position > max_ ? max_ : position);
  Changed();
}

}  // namespace ui
