// The Win32 back end's controls as Windows itself reports them: places,
// styles, fonts and texts read back through the system's own calls.
#include <windows.h>
//
#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "controls.h"
#include "fixed_frame.h"
#include "forms.h"
#include "win32/backend.h"

namespace {

RECT ClientBounds(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Changes inside one display frame reach the screen when it ends.
void LetTheFrameEnd() {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 100) {
    ui::Application->ProcessMessages();
    Sleep(1);
  }
}

std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

ui::TFont Gothic(int height) {
  ui::TFont font;
  font.Name = "ＭＳ Ｐゴシック";
  font.Height = height;
  font.Charset = ui::fcShiftJis;
  return font;
}

class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application->Initialize();
    form_ = new ui::TForm(ui::Application);
    form_->SetFont(Gothic(-12));
  }
  void TearDown() override { delete form_; }

  ui::TLabel* NewLabel(ui::TAlignment alignment, int left, int top, int width) {
    auto* label = new ui::TLabel(form_);
    label->SetAlignment(alignment);
    label->SetAutoSize(true);
    label->SetBounds(left, top, width, 12);
    return label;
  }

  ui::TForm* form_ = nullptr;
};

TEST_F(LayerTest, FixedFormKeepsItsClientSizeAndHasNoMaximizeBox) {
  form_->SetClientSize(366, 204);
  form_->SetBorderStyle(ui::bsSingle);
  form_->SetBorderIcons({ui::biSystemMenu, ui::biMinimize});
  form_->SetPosition(ui::poDesktopCenter);
  form_->Show();
  HWND hwnd = form_->impl()->hwnd;
  ExpectFixedFrame(hwnd, 366, 204);
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_SYSMENU);

  RECT area, frame;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.left, area.left + (area.right - area.left - (frame.right - frame.left)) / 2);
  EXPECT_EQ(frame.top, area.top + (area.bottom - area.top - (frame.bottom - frame.top)) / 2);
}

TEST_F(LayerTest, LabelsFitTheirTextAndCountersGrowToTheLeft) {
  ui::TLabel* left = NewLabel(ui::taLeftJustify, 26, 19, 317);
  ui::TLabel* right = NewLabel(ui::taRightJustify, 36, 72, 26);
  left->SetCaption("変換ボタンを押してファイルを選択してください。");
  right->SetCaption("[0/0]");
  form_->Show();
  for (const char* caption : {"[0/0]", "[12345/67890]", "[1/2]"}) {
    right->SetCaption(caption);
    LetTheFrameEnd();
    const RECT r = ClientBounds(right->impl()->hwnd);
    EXPECT_EQ(r.right, 62) << caption;
    EXPECT_EQ(r.right - r.left, right->Canvas()->TextWidth(caption)) << caption;
    EXPECT_GT(r.right - r.left, 0) << caption;
  }
  const RECT l = ClientBounds(left->impl()->hwnd);
  EXPECT_EQ(l.left, 26);
  EXPECT_EQ(l.top, 19);
  EXPECT_EQ(l.right - l.left, left->Canvas()->TextWidth(left->Caption()));
  EXPECT_EQ(GetWindowLongPtrW(right->impl()->hwnd, GWL_STYLE) & SS_TYPEMASK, SS_RIGHT);
  EXPECT_TRUE(GetWindowLongPtrW(left->impl()->hwnd, GWL_STYLE) & SS_NOPREFIX) << "an & in a name is no accelerator";
}

// What Windows shows is the UTF-16 form of the UTF-8 string, character for
// character; the font is the one asked for, in Shift-JIS.
TEST_F(LayerTest, TextsAndFontsReachWindowsUnchanged) {
  ui::TLabel* label = NewLabel(ui::taLeftJustify, 26, 19, 317);
  label->SetFont(Gothic(-16));
  label->SetCaption("「Sorelune」変換 & ☃ 𠮷");
  auto* button = new ui::TButton(form_);
  button->SetCaption("変換");
  form_->SetCaption("「Sorelune」変換プログラム");
  EXPECT_EQ(TextOf(label->impl()->hwnd), L"「Sorelune」変換 & ☃ \U00020BB7");
  EXPECT_EQ(TextOf(button->impl()->hwnd), L"変換");
  EXPECT_EQ(TextOf(form_->impl()->hwnd), L"「Sorelune」変換プログラム");

  const struct {
    HWND hwnd;
    LONG height;
  } fonts[] = {{label->impl()->hwnd, -16}, {button->impl()->hwnd, -12}};
  for (const auto& f : fonts) {
    LOGFONTW font{};
    ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(f.hwnd, WM_GETFONT, 0, 0)), sizeof font, &font), 0);
    EXPECT_STREQ(font.lfFaceName, L"ＭＳ Ｐゴシック");
    EXPECT_EQ(font.lfHeight, f.height);
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
  }
}

TEST_F(LayerTest, ProgressBarIsSmoothAndShowsAnEmptyRangeEmpty) {
  auto* bar = new ui::TProgressBar(form_);
  bar->SetSmooth(true);
  bar->SetBounds(64, 72, 289, 17);
  HWND hwnd = bar->impl()->hwnd;
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_STYLE) & PBS_SMOOTH);
  const struct {
    int max, position;
    int shownMin, shownMax, shownPosition;
  } steps[] = {{3, 2, 0, 3, 2}, {0, 0, 0, 1, 0}, {5, 9, 0, 5, 5}};
  for (const auto& s : steps) {
    bar->SetMax(s.max);
    bar->SetPosition(s.position);
    PBRANGE range{};
    SendMessageW(hwnd, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, s.shownMin);
    EXPECT_EQ(range.iHigh, s.shownMax);
    EXPECT_EQ(SendMessageW(hwnd, PBM_GETPOS, 0, 0), s.shownPosition);
  }
  EXPECT_EQ(bar->Position(), 5);
  const RECT r = ClientBounds(hwnd);
  EXPECT_EQ(r.left, 64);
  EXPECT_EQ(r.top, 72);
  EXPECT_EQ(r.right - r.left, 289);
  EXPECT_EQ(r.bottom - r.top, 17);
}

// A shown control passes changes to the screen at most once a refresh, and
// the last one always arrives.
TEST_F(LayerTest, ChangesWithinAFrameArriveWhenItEnds) {
  ui::TLabel* label = NewLabel(ui::taRightJustify, 36, 72, 26);
  form_->Show();
  for (int i = 0; i <= 1000; ++i) {
    std::string caption = "[";
    caption += std::to_string(i);
    label->SetCaption(caption + "/1000]");
  }
  EXPECT_EQ(label->Caption(), "[1000/1000]");
  LetTheFrameEnd();
  EXPECT_EQ(TextOf(label->impl()->hwnd), L"[1000/1000]");
  EXPECT_EQ(ClientBounds(label->impl()->hwnd).right, 62);
}

TEST_F(LayerTest, ButtonPressRunsItsHandlerAndDisablingMovesTheFocus) {
  auto* first = new ui::TButton(form_);
  auto* second = new ui::TButton(form_);
  first->SetBounds(72, 163, 71, 33);
  second->SetBounds(206, 163, 72, 33);
  first->SetTabOrder(0);
  second->SetTabOrder(1);
  int presses = 0;
  first->OnClick = [&](ui::TObject* sender) {
    EXPECT_EQ(sender, first);
    EXPECT_TRUE(ui::Application->InEventHandler());
    ++presses;
  };
  form_->Show();
  EXPECT_EQ(GetFocus(), first->impl()->hwnd) << "the first control in tab order has the focus";
  SendMessageW(first->impl()->hwnd, BM_CLICK, 0, 0);
  EXPECT_EQ(presses, 1);
  first->SetEnabled(false);
  EXPECT_FALSE(IsWindowEnabled(first->impl()->hwnd));
  EXPECT_EQ(GetFocus(), second->impl()->hwnd);
}

}  // namespace
