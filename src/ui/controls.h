// Visual controls: labels, buttons and progress bars placed on a form at
// fixed client coordinates. Each control's toolkit widget lives behind
// `Impl`, which only the back end defines.
#pragma once

#include <memory>
#include <string>

#include "classes.h"

namespace ui {

class TForm;

enum TColor { clBtnFace, clWindowText };
// Named so that no system header's macro can take their place.
enum TFontCharset { fcDefault, fcShiftJis };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Height is negative for a character height in pixels, as in a form's
// stored layout; positive asks for the cell height.
struct TFont {
  std::string Name;
  int Height = -12;
  TFontCharset Charset = fcDefault;
  TColor Color = clWindowText;
};

// Measures text in a control's font.
class TCanvas {
 public:
  virtual ~TCanvas() = default;
  virtual int TextWidth(const std::string& text) const = 0;
};

class TControl : public TComponent {
 public:
  struct Impl;
  ~TControl() override;

  void SetName(const std::string& name) override;
  void SetBounds(int left, int top, int width, int height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  bool Enabled() const;
  void SetEnabled(bool enabled);
  // Replaces the font inherited from the form.
  void SetFont(const TFont& font);
  TFont Font() const;
  void SetTabOrder(int order);
  int TabOrder() const { return tabOrder_; }
  // Repaints at once rather than at the next pass of the message loop; see
  // Changed for what "at once" means on a screen with a refresh rate.
  void Update();

  Impl* impl() const { return impl_.get(); }
  // Puts the control's state on its widget; for the back end's frame clock.
  void ApplyState() { Apply(); }

 protected:
  TControl(TForm* owner, std::unique_ptr<Impl> impl);
  // Bounds or font changed; an auto-sized control refits.
  virtual void LayoutChanged() {}
  // The state the control shows has changed. A shown control passes it to
  // the screen at most once a refresh: a change inside the same frame is
  // held back and shown at the frame's end, which is all a person could
  // see of it anyway.
  void Changed();
  virtual void Apply() {}

 private:
  std::unique_ptr<Impl> impl_;
  int tabOrder_ = -1;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TForm* owner);
  ~TLabel() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  // An auto-sized label fits its text; right-justified, it keeps its right
  // edge and grows to the left.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);
  TCanvas* Canvas() const;

 protected:
  void LayoutChanged() override;
  void Apply() override;

 private:
  class LabelCanvas;
  void AdjustBounds();

  std::string caption_;
  TAlignment alignment_ = taLeftJustify;
  bool autoSize_ = true;
  std::unique_ptr<LabelCanvas> canvas_;
};

class TButton : public TControl {
 public:
  explicit TButton(TForm* owner);
  ~TButton() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // Runs on the window's thread when the button is pressed.
  TNotifyEvent OnClick;

 private:
  std::string caption_;
};

// Position is kept within [Min, Max] whenever either bound changes.
class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TForm* owner);
  ~TProgressBar() override;

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  bool Smooth() const { return smooth_; }
  void SetMin(int min);
  void SetMax(int max);
  void SetPosition(int position);
  void SetSmooth(bool smooth);

 protected:
  void Apply() override;

 private:
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
  bool smooth_ = false;
};

}  // namespace ui
