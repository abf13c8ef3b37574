#include "frame_clock.h"

#include <algorithm>

#include "controls.h"

namespace ui {

FrameClock& FrameClock::Get() {
  static FrameClock* clock = new FrameClock();
  return *clock;
}

void FrameClock::Changed(TControl* c) {
  // Until the window is shown nobody is looking, and nothing is held back.
  if (!IsShownOnScreen(c)) {
    Forget(c);
    c->ApplyState();
  } else if (Due() && !Pending(c)) {
    c->ApplyState();
    Shown();
  } else {
    Defer(c);
  }
}

void FrameClock::Update(TControl* c) {
  if (!Pending(c)) {
    PaintNow(c);
  } else if (Due()) {
    Forget(c);
    c->ApplyState();
    PaintNow(c);
    Shown();
  }
  // Otherwise the change is painted when the current frame ends.
}

void FrameClock::Forget(const TControl* c) { std::erase(pending_, c); }

void FrameClock::Flush() {
  timerArmed_ = false;
  const std::vector<TControl*> controls = std::move(pending_);
  pending_.clear();
  for (TControl* c : controls) c->ApplyState();
  for (TControl* c : controls) PaintNow(c);
  Shown();
}

bool FrameClock::Due() { return Clock::now() - shown_ >= Interval(); }

bool FrameClock::Pending(const TControl* c) const {
  return std::find(pending_.begin(), pending_.end(), c) != pending_.end();
}

void FrameClock::Defer(TControl* c) {
  if (!Pending(c)) pending_.push_back(c);
  if (timerArmed_) return;
  timerArmed_ = true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Interval() - (Clock::now() - shown_));
  StartFrameTimer(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1000)));
}

FrameClock::Clock::duration FrameClock::Interval() {
  if (interval_ == Clock::duration{}) {
    // 0 and 1 stand for the hardware's default rate.
    const int hz = RefreshRateHz();
    interval_ =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / std::clamp(hz > 1 ? hz : 60, 24, 240);
  }
  return interval_;
}

}  // namespace ui
