// The converter window on the Win32 back end, driven in-process: the
// buttons are pressed with BM_CLICK and the real common dialog and message
// boxes are answered through their controls, as Windows' own tools do.
#include <windows.h>
//
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "archive_builder.h"
#include "files.h"
#include "fixed_frame.h"
#include "shown_form.h"
#include "sysutils.h"
#include "win32/backend.h"

namespace fs = std::filesystem;
using pacsupport::Bytes;

namespace {

Bytes Text(std::string_view s) { return pacsupport::ToBytes(s); }

const std::string kIdle = "変換ボタンを押してファイルを選択してください。";
const std::string kFinished = "変換終了しました。";

std::string TextOf(HWND hwnd) { return ui::win32::WindowText(hwnd); }

RECT ClientBounds(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  MapWindowPoints(nullptr, GetParent(hwnd), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Answers the modal windows of this thread from a timer, which their own
// message loops run: the file dialog gets each text of its list typed into
// the name box and OK in turn (a folder first moves the dialog there), a
// message box is read and closed with OK.
class ModalAnswerer {
 public:
  ModalAnswerer() {
    current_ = this;
    timer_ = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &Tick);
  }
  ~ModalAnswerer() {
    KillTimer(nullptr, timer_);
    current_ = nullptr;
  }

  void Type(std::vector<std::string> texts) { typed_ = std::move(texts); }
  // Runs on every tick, before the modal windows are looked at.
  void SetProbe(std::function<void()> probe) { probe_ = std::move(probe); }
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  static constexpr int kFileNameCombo = 0x47C;  // cmb13
  static constexpr int kFileNameEdit = 0x480;   // edt1
  static constexpr int kMessageText = 0xFFFF;

  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (current_ == nullptr) return;
    if (current_->probe_) current_->probe_();
    EnumThreadWindows(GetCurrentThreadId(), &Visit, 0);
  }

  static BOOL CALLBACK Visit(HWND hwnd, LPARAM) {
    wchar_t cls[16];
    if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd) || GetClassNameW(hwnd, cls, 16) == 0 ||
        std::wstring(cls) != L"#32770")
      return TRUE;
    current_->Answer(hwnd);
    return FALSE;
  }

  void Answer(HWND dialog) {
    HWND name = GetDlgItem(dialog, kFileNameCombo);
    if (name == nullptr) name = GetDlgItem(dialog, kFileNameEdit);
    if (name != nullptr) {
      if (typed_.empty()) {
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
      }
      SetWindowTextW(name, pacconv::os::Utf8ToUtf16(typed_.front()).c_str());
      typed_.erase(typed_.begin());
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    } else if (HWND text = GetDlgItem(dialog, kMessageText); text != nullptr && answered_ != dialog) {
      answered_ = dialog;
      messages_.push_back(TextOf(text));
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }
  }

  static inline ModalAnswerer* current_ = nullptr;
  UINT_PTR timer_ = 0;
  std::vector<std::string> typed_;
  std::vector<std::string> messages_;
  HWND answered_ = nullptr;
  std::function<void()> probe_;
};

class Win32WindowTest : public ShownForm {
 protected:
  // Presses 変換, then lets the last frame's changes reach the controls.
  void RunBatch(std::vector<std::string> typed) {
    answerer_.Type(std::move(typed));
    SendMessageW(Form1->StartButton->impl()->hwnd, BM_CLICK, 0, 0);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 100) {
      ui::Application->ProcessMessages();
      Sleep(1);
    }
  }

  ModalAnswerer answerer_;
};

TEST_F(Win32WindowTest, IdleWindowShowsTheLayout) {
  const struct {
    ui::TControl* control;
    int left, top, width, height;
  } places[] = {
      {Form1->filenameLabel, 32, 48, 329, 12}, {Form1->arcnameLabel, 32, 104, 329, 12},
      {Form1->ProgressBar, 64, 72, 289, 17},   {Form1->ProgressBar1, 64, 128, 289, 17},
      {Form1->StartButton, 72, 163, 71, 33},   {Form1->StopButton, 206, 163, 72, 33},
  };
  for (const auto& p : places) {
    const RECT r = ClientBounds(p.control->impl()->hwnd);
    EXPECT_EQ(r.left, p.left) << p.control->Name();
    EXPECT_EQ(r.top, p.top) << p.control->Name();
    EXPECT_EQ(r.right - r.left, p.width) << p.control->Name();
    EXPECT_EQ(r.bottom - r.top, p.height) << p.control->Name();
  }
  const RECT message = ClientBounds(Form1->MessageLabel->impl()->hwnd);
  EXPECT_EQ(message.left, 26);
  EXPECT_EQ(message.top, 19);
  for (ui::TLabel* counter : {Form1->filecountLabel, Form1->arccountLabel}) {
    const RECT r = ClientBounds(counter->impl()->hwnd);
    EXPECT_EQ(r.right, 62) << counter->Name();
    EXPECT_GT(r.right - r.left, 0) << counter->Name();
  }

  HWND window = Form1->impl()->hwnd;
  ExpectFixedFrame(window, 366, 204);
  EXPECT_EQ(TextOf(window), "「Sorelune」変換プログラム");
  EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0) << "the icon resource was not found";
  // Beside the icon, the manifest of the process (resource 1 of RT_MANIFEST): paths of any length.
  HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(manifest, nullptr) << "the manifest was not found";
  const std::string text(static_cast<const char*>(LockResource(LoadResource(nullptr, manifest))),
                         SizeofResource(nullptr, manifest));
  EXPECT_NE(text.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << text;

  const struct {
    ui::TControl* control;
    LONG height;
  } fonts[] = {{Form1->MessageLabel, -16}, {Form1->filenameLabel, -12}, {Form1->StartButton, -12}};
  for (const auto& f : fonts) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(f.control->impl()->hwnd, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(pacconv::os::Utf16ToUtf8(font.lfFaceName), "ＭＳ Ｐゴシック") << f.control->Name();
    EXPECT_EQ(font.lfHeight, f.height) << f.control->Name();
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET) << f.control->Name();
  }

  EXPECT_EQ(TextOf(Form1->MessageLabel->impl()->hwnd), kIdle);
  EXPECT_EQ(TextOf(Form1->StartButton->impl()->hwnd), "変換");
  EXPECT_EQ(TextOf(Form1->arccountLabel->impl()->hwnd), "[0/0]");
  EXPECT_TRUE(Form1->StartButton->Enabled());
  EXPECT_FALSE(Form1->StopButton->Enabled());
  EXPECT_EQ(ui::Application->Title(), "Project1");
}

// Every text of the window is drawn whole, whichever Japanese faces the
// system has: where "ＭＳ Ｐゴシック" is missing (a Windows without the
// Japanese supplemental fonts; under Wine a prefix without the font mapping,
// which the windows_fonts_unmapped test runs this in) the face that stands
// in must fit the texts into the same places. Each text is measured in the
// font its control draws with, idle and while an archive is converted.
std::vector<std::string> TextsThatDoNotFit() {
  std::vector<std::string> cut;
  HWND form = Form1->impl()->hwnd;
  RECT client;
  GetClientRect(form, &client);
  for (HWND child = GetWindow(form, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(child)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
    if (text.empty()) continue;
    HDC dc = GetDC(child);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(child, dc);
    const RECT r = ClientBounds(child);
    if (size.cx > r.right - r.left || r.left < 0 || r.right > client.right)
      cut.push_back(pacconv::os::Utf16ToUtf8(text) + " in " + pacconv::os::Utf16ToUtf8(face) + ": " +
                    std::to_string(size.cx) + " pixels at " + std::to_string(r.left) + ".." + std::to_string(r.right) +
                    " of " + std::to_string(client.right));
  }
  return cut;
}

TEST_F(Win32WindowTest, EveryTextFitsWhateverFacesThereAre) {
  EXPECT_EQ(TextsThatDoNotFit(), std::vector<std::string>{});
  // A damaged archive holds the batch at its message box, which the
  // answerer closes only after the probe has looked.
  const std::string path = Put("game.pac", pacsupport::BuildArchive({pacsupport::Stored("x", Text("x"))}, 5));
  bool seenConverting = false;
  answerer_.SetProbe([&] {
    if (seenConverting || TextOf(Form1->MessageLabel->impl()->hwnd) != "変換中．．．") return;
    seenConverting = true;
    EXPECT_EQ(TextsThatDoNotFit(), std::vector<std::string>{}) << "while converting";
  });
  RunBatch({path});
  EXPECT_TRUE(seenConverting);
}

struct BatchCase {
  const char* title;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> typed;  // "$" stands for the test's folder
  std::vector<std::string> messages;
  std::string arccount;
  std::vector<std::pair<std::string, std::optional<Bytes>>> outputs;
};

std::ostream& operator<<(std::ostream& os, const BatchCase& c) { return os << c.title; }

class Win32BatchTest : public Win32WindowTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(Win32BatchTest, RunsAsTheUserSees) {
  const BatchCase& c = GetParam();
  for (const auto& [name, bytes] : c.files) Put(name, bytes);
  std::vector<std::string> typed;
  for (std::string t : c.typed) {
    if (const size_t at = t.find('$'); at != std::string::npos) t.replace(at, 1, dir_);
    typed.push_back(t);
  }
  RunBatch(typed);

  EXPECT_EQ(answerer_.Messages(), c.messages);
  EXPECT_EQ(TextOf(Form1->arccountLabel->impl()->hwnd), c.arccount);
  for (const auto& [name, bytes] : c.outputs) {
    if (bytes)
      EXPECT_EQ(pacsupport::ReadFile(Output(name)), *bytes) << name;
    else
      EXPECT_FALSE(fs::exists(fs::u8path(Output(name)))) << name;
  }
  EXPECT_EQ(TextOf(Form1->MessageLabel->impl()->hwnd), kIdle);
  EXPECT_TRUE(Form1->StartButton->Enabled());
  EXPECT_FALSE(Form1->StopButton->Enabled());
}

// What Explorer sends when files are dropped onto a window: a DROPFILES
// block with the paths, wide, each ended by a NUL and the list by another.
void DropFiles(HWND hwnd, const std::vector<std::string>& paths) {
  std::wstring list;
  for (const std::string& p : paths) list += pacconv::os::Utf8ToUtf16(p) + L'\0';
  list += L'\0';
  HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(block));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(block);
  SendMessageW(hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
}

// Files dropped onto the idle window are a batch, as if chosen in the
// dialog.
TEST_F(Win32WindowTest, DroppedFilesAreABatch) {
  const std::string path = Put("game.pac", pacsupport::BuildArchive({pacsupport::Stored("misc.dat", Text("x"))}));
  DropFiles(Form1->impl()->hwnd, {path});
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < 100) {
    ui::Application->ProcessMessages();
    Sleep(1);
  }
  EXPECT_EQ(answerer_.Messages(), std::vector<std::string>{kFinished});
  EXPECT_EQ(pacsupport::ReadFile(Output("misc.dat")), Text("x"));
  EXPECT_TRUE(Form1->StartButton->Enabled());
}

// The end of the user's session in the middle of a batch (a logoff, a
// shutdown): the batch stops before its next file, as after 中止, and the
// program ends without the closing message. What is on disk is complete.
// The program's end is for a process of its own.
TEST_F(Win32WindowTest, SessionEndStopsTheBatchAndEndsTheProgram) {
  auto child = [&] {
    const size_t size = 1u << 20;
    std::vector<pacsupport::FixtureEntry> entries;
    for (int i = 0; i < 64; ++i) entries.push_back(pacsupport::Stored("f" + std::to_string(i), Bytes(size, 'b')));
    const std::string path = Put("game.pac", pacsupport::BuildArchive(entries));
    LRESULT mayEnd = FALSE;
    answerer_.SetProbe([&] {
      if (mayEnd || Form1->ProgressBar->Position() < 2) return;
      HWND hwnd = Form1->impl()->hwnd;
      mayEnd = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    });
    RunBatch({path});
    const pacsupport::Tree written = pacsupport::Snapshot(Output(""));
    bool complete = true;
    for (size_t i = 0; i < written.size(); ++i) {
      const auto file = written.find("f" + std::to_string(i));
      complete = complete && file != written.end() && file->second.size() == 5 + size;
    }
    std::cerr << "mayEnd=" << mayEnd << " boxes=" << answerer_.Messages().size()
              << " stopped=" << (written.size() >= 2 && written.size() < entries.size()) << " complete=" << complete
              << " terminated=" << ui::Application->Terminated() << " shown=" << Form1->Visible() << "\n";
    std::exit(0);
  };
  folder_.ShareWithChild();
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "mayEnd=1 boxes=0 stopped=1 complete=1 terminated=1 shown=0");
}

const Bytes kSample = pacsupport::BuildArchive({pacsupport::CompressedLiterals("pic.dat", Text("BM-bitmap")),
                                                pacsupport::CompressedLiterals("snd.dat", Text("RIFF-sound")),
                                                pacsupport::Stored("misc.dat", Text("BM-stored"))});

INSTANTIATE_TEST_SUITE_P(
    Window, Win32BatchTest,
    ::testing::Values(BatchCase{.title = "OneArchive",
                                .files = {{"Game.PAC", kSample}},
                                .typed = {"$\\Game.PAC"},
                                .messages = {kFinished},
                                .arccount = "[1/1]",
                                .outputs = {{"pic.bmp", Text("BM-bitmap")},
                                            {"snd.wav", Text("RIFF-sound")},
                                            {"misc.dat", Text("BM-stored")},
                                            {"pic.dat", std::nullopt}}},
                      // Several choices come back as the folder and the names.
                      BatchCase{.title = "SecondChoiceNotAnArchiveEndsSilently",
                                .files = {{"game.pac", kSample}, {"game.pac.bak", kSample}},
                                .typed = {"$", "\"game.pac\" \"game.pac.bak\""},
                                .messages = {},
                                .arccount = "[2/2]",
                                .outputs = {{"pic.bmp", Text("BM-bitmap")}}},
                      BatchCase{
                          .title = "DamagedArchiveIsReported",
                          .files = {{"game.pac", pacsupport::BuildArchive({pacsupport::Stored("x", Text("x"))}, 5)}},
                          .typed = {"$\\game.pac"},
                          .messages = {"ファイルが壊れています！\ngame.pac"},
                          .arccount = "[1/1]",
                          .outputs = {{"x", std::nullopt}}},
                      BatchCase{.title = "CancelledDialogChangesNothing",
                                .files = {},
                                .typed = {},
                                .messages = {},
                                .arccount = "[0/0]",
                                .outputs = {{"", std::nullopt}}}),
    [](const ::testing::TestParamInfo<BatchCase>& test) { return std::string(test.param.title); });

}  // namespace
