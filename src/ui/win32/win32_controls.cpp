#include <windows.h>
// The headers that build on <windows.h> come after it.
#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "../controls.h"
#include "../forms.h"
#include "../frame_clock.h"
#include "backend.h"

namespace ui {

namespace {

UINT_PTR frameTimer = 0;

void CALLBACK FrameTimerFired(HWND, UINT, UINT_PTR, DWORD) {
  KillTimer(nullptr, frameTimer);
  frameTimer = 0;
  FrameClock::Get().Flush();
}

HWND NewChild(TForm* form, const wchar_t* windowClass, DWORD style) {
  static int nextId = 100;  // clear of IDOK and IDCANCEL, which the dialog manager sends
  return CreateWindowExW(0, windowClass, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, form->impl()->hwnd,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)), GetModuleHandleW(nullptr), nullptr);
}

RECT BoundsOf(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

bool IsShownOnScreen(const TControl* c) { return IsWindowVisible(c->impl()->hwnd) != FALSE; }
void PaintNow(TControl* c) { UpdateWindow(c->impl()->hwnd); }

int RefreshRateHz() {
  HDC dc = GetDC(nullptr);
  const int hz = GetDeviceCaps(dc, VREFRESH);
  ReleaseDC(nullptr, dc);
  return hz;
}

void StartFrameTimer(int ms) {
  frameTimer = SetTimer(nullptr, 0, static_cast<UINT>(std::max(ms, USER_TIMER_MINIMUM)), &FrameTimerFired);
}

// ---- TControl

TControl::TControl(TForm* owner, std::unique_ptr<Impl> impl) : TComponent(owner), impl_(std::move(impl)) {
  SetWindowLongPtrW(impl_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SendMessageW(impl_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(owner->impl()->font), FALSE);
  owner->impl()->controls.push_back(this);
}

TControl::~TControl() {
  FrameClock::Get().Forget(this);
  std::erase(impl_->form->impl()->controls, this);
  DestroyWindow(impl_->hwnd);
  if (impl_->font != nullptr) DeleteObject(impl_->font);
}

void TControl::SetName(const std::string& name) { TComponent::SetName(name); }

void TControl::SetBounds(int left, int top, int width, int height) {
  SetWindowPos(impl_->hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  LayoutChanged();
}

int TControl::Left() const { return BoundsOf(impl_->hwnd).left; }
int TControl::Top() const { return BoundsOf(impl_->hwnd).top; }
int TControl::Width() const {
  const RECT r = BoundsOf(impl_->hwnd);
  return r.right - r.left;
}
int TControl::Height() const {
  const RECT r = BoundsOf(impl_->hwnd);
  return r.bottom - r.top;
}
bool TControl::Enabled() const { return IsWindowEnabled(impl_->hwnd) != FALSE; }

void TControl::SetEnabled(bool enabled) {
  HWND hwnd = impl_->hwnd;
  // Windows leaves the focus on a window that is disabled, where no key
  // reaches anything; it moves on to the next control that takes it.
  if (!enabled && GetFocus() == hwnd) {
    HWND form = impl_->form->impl()->hwnd;
    HWND next = GetNextDlgTabItem(form, hwnd, FALSE);
    SetFocus(next != nullptr && next != hwnd ? next : form);
  }
  EnableWindow(hwnd, enabled ? TRUE : FALSE);
}

void TControl::SetFont(const TFont& font) {
  HFONT old = impl_->font;
  impl_->ownFont = font;
  impl_->font = win32::MakeFont(font);
  SendMessageW(impl_->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(impl_->font), TRUE);
  if (old != nullptr) DeleteObject(old);
  LayoutChanged();
}

TFont TControl::Font() const { return impl_->ownFont ? *impl_->ownFont : impl_->form->Font(); }

void TControl::SetTabOrder(int order) { tabOrder_ = order; }

// ---- TLabel

class TLabel::LabelCanvas : public TCanvas {
 public:
  explicit LabelCanvas(const TLabel& label) : label_(label) {}
  int TextWidth(const std::string& text) const override {
    return win32::MeasureText(label_.impl()->form->impl()->FontOf(label_), text).cx;
  }

 private:
  const TLabel& label_;
};

namespace {

DWORD AlignmentStyle(TAlignment a) {
  switch (a) {
    case taRightJustify: return SS_RIGHT;
    case taCenter: return SS_CENTER;
    case taLeftJustify: break;
  }
  return SS_LEFTNOWORDWRAP;
}

constexpr DWORD kAlignmentStyles = SS_LEFT | SS_CENTER | SS_RIGHT | SS_LEFTNOWORDWRAP;

}  // namespace

TLabel::TLabel(TForm* owner)
    : TControl(owner, std::make_unique<Impl>(owner, NewChild(owner, L"STATIC", SS_NOPREFIX | SS_LEFTNOWORDWRAP))),
      canvas_(std::make_unique<LabelCanvas>(*this)) {}

TLabel::~TLabel() = default;

void TLabel::Apply() {
  SetWindowTextW(impl()->hwnd, pacconv::os::Utf8ToUtf16(caption_).c_str());
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  HWND hwnd = impl()->hwnd;
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(kAlignmentStyles)) | AlignmentStyle(alignment));
  InvalidateRect(hwnd, nullptr, TRUE);
}

TCanvas* TLabel::Canvas() const { return canvas_.get(); }

void TLabel::AdjustBounds() {
  if (!autoSize_) return;
  const SIZE size = win32::MeasureText(impl()->form->impl()->FontOf(*this), caption_);
  const RECT old = BoundsOf(impl()->hwnd);
  const int left = alignment_ == taRightJustify ? old.right - size.cx : old.left;
  if (old.left != left || old.right - old.left != size.cx || old.bottom - old.top != size.cy)
    SetWindowPos(impl()->hwnd, nullptr, left, old.top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- TButton

TButton::TButton(TForm* owner)
    : TControl(owner, std::make_unique<Impl>(owner, NewChild(owner, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP))) {}

TButton::~TButton() = default;

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  SetWindowTextW(impl()->hwnd, pacconv::os::Utf8ToUtf16(caption).c_str());
}

// ---- TProgressBar

TProgressBar::TProgressBar(TForm* owner)
    : TControl(owner, std::make_unique<Impl>(owner, NewChild(owner, PROGRESS_CLASSW, 0))) {
  Apply();
}

TProgressBar::~TProgressBar() = default;

void TProgressBar::SetSmooth(bool smooth) {
  smooth_ = smooth;
  HWND hwnd = impl()->hwnd;
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  SetWindowLongPtrW(hwnd, GWL_STYLE, smooth ? style | PBS_SMOOTH : style & ~static_cast<LONG_PTR>(PBS_SMOOTH));
  InvalidateRect(hwnd, nullptr, TRUE);
}

void TProgressBar::Apply() {
  HWND hwnd = impl()->hwnd;
  // An empty range is what an archive with no entries gives: an empty bar.
  const bool empty = max_ <= min_;
  SendMessageW(hwnd, PBM_SETRANGE32, empty ? 0 : static_cast<WPARAM>(min_), empty ? 1 : static_cast<LPARAM>(max_));
  SendMessageW(hwnd, PBM_SETPOS, empty ? 0 : static_cast<WPARAM>(position_), 0);
}

}  // namespace ui
