#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "../controls.h"
#include "../forms.h"
#include "../frame_clock.h"
#include "backend.h"

namespace ui {

namespace {

QWidget* ClientOf(TForm* form) { return form->impl()->window.data(); }

}  // namespace

bool IsShownOnScreen(const TControl* c) { return c->impl()->widget->isVisible(); }
void PaintNow(TControl* c) { c->impl()->widget->repaint(); }

int RefreshRateHz() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? static_cast<int>(screen->refreshRate()) : 0;
}

void StartFrameTimer(int ms) {
  QTimer::singleShot(ms, [] { FrameClock::Get().Flush(); });
}

QFont ToQFont(const TFont& font) {
  QFont q(Q(font.Name));
  // The stored heights count pixels at 96 pixels per inch, whatever the
  // screen reports.
  q.setPixelSize(font.Height < 0 ? -font.Height : (font.Height > 0 ? font.Height : 12));
  return q;
}

// ---- TControl

TControl::TControl(TForm* owner, std::unique_ptr<Impl> impl) : TComponent(owner), impl_(std::move(impl)) {}

TControl::~TControl() {
  FrameClock::Get().Forget(this);
  delete impl_->widget.data();
}

void TControl::SetName(const std::string& name) {
  TComponent::SetName(name);
  impl_->widget->setObjectName(Q(name));
}

void TControl::SetBounds(int left, int top, int width, int height) {
  impl_->boxHeight = height;
  impl_->widget->setGeometry(left, top, width, height);
  LayoutChanged();
}

int TControl::Left() const { return impl_->widget->x(); }
int TControl::Top() const { return impl_->widget->y(); }
int TControl::Width() const { return impl_->widget->width(); }
int TControl::Height() const { return impl_->boxHeight.value_or(impl_->widget->height()); }
bool TControl::Enabled() const { return impl_->widget->isEnabled(); }
void TControl::SetEnabled(bool enabled) { impl_->widget->setEnabled(enabled); }

void TControl::SetFont(const TFont& font) {
  impl_->ownFont = font;
  impl_->widget->setFont(ToQFont(font));
  LayoutChanged();
}

TFont TControl::Font() const { return impl_->ownFont ? *impl_->ownFont : impl_->form->Font(); }

void TControl::SetTabOrder(int order) {
  tabOrder_ = order;
  impl_->widget->setProperty("uiTabOrder", order);
}

// ---- TLabel

class TLabel::LabelCanvas : public TCanvas {
 public:
  explicit LabelCanvas(const TLabel& label) : label_(label) {}
  int TextWidth(const std::string& text) const override {
    return QFontMetrics(label_.impl()->widget->font()).horizontalAdvance(Q(text));
  }

 private:
  const TLabel& label_;
};

namespace {

QLabel* LabelOf(const TControl& c) { return static_cast<QLabel*>(c.impl()->widget.data()); }

Qt::Alignment ToQt(TAlignment a) {
  switch (a) {
    case taRightJustify: return Qt::AlignRight | Qt::AlignTop;
    case taCenter: return Qt::AlignHCenter | Qt::AlignTop;
    case taLeftJustify: break;
  }
  return Qt::AlignLeft | Qt::AlignTop;
}

}  // namespace

TLabel::TLabel(TForm* owner)
    : TControl(owner, std::make_unique<Impl>(owner, new QLabel(ClientOf(owner)))),
      canvas_(std::make_unique<LabelCanvas>(*this)) {
  QLabel* label = LabelOf(*this);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(ToQt(alignment_));
  label->setWordWrap(false);
  label->show();
}

TLabel::~TLabel() = default;

void TLabel::Apply() {
  LabelOf(*this)->setText(Q(caption_));
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
  LabelOf(*this)->setAlignment(ToQt(alignment));
}

TCanvas* TLabel::Canvas() const { return canvas_.get(); }

// The layout's 12-pixel boxes fit the Windows face's 12-pixel line; IPA
// PGothic's line at the same size is 13 pixels, and its underscores and
// descenders lie on the 13th. The widget keeps the box's top and left and
// reaches as far down as the face's line, so that no glyph is cut, as the
// text of a label on Windows may reach below its box.
void TLabel::AdjustBounds() {
  QLabel* label = LabelOf(*this);
  const QFontMetrics metrics(label->font());
  const QRect old = label->geometry();
  if (!autoSize_) {
    const int box = impl()->boxHeight.value_or(old.height());
    const int height = std::max(box, metrics.height());
    if (old.height() != height) label->setGeometry(old.left(), old.top(), old.width(), height);
    return;
  }
  const int width = metrics.horizontalAdvance(Q(caption_));
  const int height = metrics.height();
  const int left = alignment_ == taRightJustify ? old.right() + 1 - width : old.left();
  impl()->boxHeight = height;
  if (old != QRect(left, old.top(), width, height)) label->setGeometry(left, old.top(), width, height);
}

// ---- TButton

namespace {
QPushButton* ButtonOf(const TControl& c) { return static_cast<QPushButton*>(c.impl()->widget.data()); }
}  // namespace

TButton::TButton(TForm* owner) : TControl(owner, std::make_unique<Impl>(owner, new QPushButton(ClientOf(owner)))) {
  QPushButton* button = ButtonOf(*this);
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, [this] {
    if (OnClick) Application->Dispatch(OnClick, this);
  });
  button->show();
}

TButton::~TButton() = default;

void TButton::SetCaption(const std::string& caption) {
  caption_ = caption;
  ButtonOf(*this)->setText(Q(caption));
}

// ---- TProgressBar

namespace {
QProgressBar* BarOf(const TControl& c) { return static_cast<QProgressBar*>(c.impl()->widget.data()); }
}  // namespace

TProgressBar::TProgressBar(TForm* owner)
    : TControl(owner, std::make_unique<Impl>(owner, new QProgressBar(ClientOf(owner)))) {
  QProgressBar* bar = BarOf(*this);
  bar->setTextVisible(false);
  bar->setFocusPolicy(Qt::NoFocus);
  Apply();
  bar->show();
}

TProgressBar::~TProgressBar() = default;

void TProgressBar::SetSmooth(bool smooth) { smooth_ = smooth; }

void TProgressBar::Apply() {
  QProgressBar* bar = BarOf(*this);
  // An empty range would make Qt draw a busy indicator; an empty bar is
  // what an archive with no entries should look like.
  if (max_ > min_) {
    bar->setRange(min_, max_);
    bar->setValue(position_);
  } else {
    bar->setRange(0, 1);
    bar->setValue(0);
  }
}

}  // namespace ui
