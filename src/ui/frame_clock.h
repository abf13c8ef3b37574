// Paces how often the controls' changes reach the screen. Private to the
// toolkit layer; the back end supplies the few calls at the bottom.
#pragma once

#include <chrono>
#include <vector>

namespace ui {

class TControl;

// The screen shows a new picture once a refresh. Changes that come faster
// (a batch writes thousands of small files a second) are collected and
// shown together when the frame is over, so painting costs per frame and
// not per change, and the last state always reaches the screen.
class FrameClock {
 public:
  static FrameClock& Get();

  // A control's state changed: shown now, or at the end of the frame.
  void Changed(TControl* c);
  // A control is to be painted now, as far as the frame allows.
  void Update(TControl* c);
  void Forget(const TControl* c);
  // The frame timer fired.
  void Flush();

 private:
  using Clock = std::chrono::steady_clock;

  bool Due();
  bool Pending(const TControl* c) const;
  void Shown() { shown_ = Clock::now(); }
  void Defer(TControl* c);
  Clock::duration Interval();

  Clock::time_point shown_{};
  Clock::duration interval_{};
  bool timerArmed_ = false;
  std::vector<TControl*> pending_;
};

// ---- supplied by the back end

bool IsShownOnScreen(const TControl* c);
// Paints the control's widget before returning.
void PaintNow(TControl* c);
// The display's refresh rate, or 0 where it is not known.
int RefreshRateHz();
// Calls FrameClock::Get().Flush() once, after `ms` milliseconds, from the
// message loop.
void StartFrameTimer(int ms);

}  // namespace ui
