// Drives the real window in-process on Qt's offscreen platform: handlers
// are reached by pressing the buttons, and the real dialogs are answered by
// ModalAnswerer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "Unit1.h"
#include "archive_builder.h"
#include "files.h"
#include "shown_form.h"
#include "sysutils.h"
#include "window_driver.h"

namespace fs = std::filesystem;
using pacsupport::Bytes;
using pacsupport::FixtureEntry;

namespace {

Bytes Text(std::string_view s) { return pacsupport::ToBytes(s); }

// This is the text the tests expect in the window's own message label, both before and after a
// batch. The two strings below it are expected in message boxes instead.
const std::string kIdle = "変換ボタンを押してファイルを選択してください。";
const std::string kFinished = "変換終了しました。";
const std::string kStopped = "変換中止しました。";

// Three entries that exercise both writers and both renamings.
std::vector<FixtureEntry> SampleEntries(const std::string& prefix) {
  // The content decides the new name, and only for compressed entries: "BM-bitmap" comes out as
  // pic.bmp and "RIFF-sound" as snd.wav, while the stored entry keeps misc.dat although it too
  // begins with "BM". The order matters as well, since tests rely on misc.dat being the last entry
  // written.
  return {pacsupport::CompressedLiterals(prefix + "pic.dat", Text("BM-bitmap")),
          pacsupport::CompressedLiterals(prefix + "snd.dat", Text("RIFF-sound")),
          pacsupport::Stored(prefix + "misc.dat", Text("BM-stored"))};
}

// All archives of a batch are unpacked into one output folder, so a different prefix per archive
// keeps their files apart: "a" gives apic.bmp, "b" gives bpic.bmp.
Bytes Sample(const std::string& prefix) { return pacsupport::BuildArchive(SampleEntries(prefix)); }

class WindowTest : public ShownForm {
 protected:
  // Ends once the window shows the batch's end: changes within the last
  // frame reach the widgets when that frame is over.
  void RunBatch(const std::vector<std::string>& paths) {
    // The answer has to be ready before the click, because the button's handler opens the file
    // dialog. An empty list stands for cancelling it.
    answerer_.ChooseFiles(paths);
    ClickButton("StartButton");
    // Events are pumped for 100 ms in slices of at most 10 ms, so the widget texts read after
    // RunBatch are the final ones. Without this a test could still see the labels of an earlier
    // frame.
    QElapsedTimer frame;
    frame.start();
    while (frame.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  ModalAnswerer answerer_;
};

// Reads what the Qt widget shows, which can lag behind the Caption() of the control on the form.
// The cast is unchecked, so the name must belong to an existing label.
std::string QtText(const std::string& name) { return static_cast<QLabel*>(FindWidget(name))->text().toStdString(); }

// ---- The idle window

TEST_F(WindowTest, IdleWindowShowsTheLayout) {
  // Holds both the widget's name and the form's control, because the same rectangle is checked
  // twice: once as the control reports it and once as Qt lays it out.
  struct Place {
    const char* name;
    const ui::TControl* control;
    int left, top, width, height;
  };
  const Place places[] = {
      {"filenameLabel", Form1->filenameLabel, 32, 48, 329, 12}, {"arcnameLabel", Form1->arcnameLabel, 32, 104, 329, 12},
      {"ProgressBar", Form1->ProgressBar, 64, 72, 289, 17},     {"ProgressBar1", Form1->ProgressBar1, 64, 128, 289, 17},
      {"StartButton", Form1->StartButton, 72, 163, 71, 33},     {"StopButton", Form1->StopButton, 206, 163, 72, 33},
  };
  for (const Place& p : places) {
    const QWidget* w = FindWidget(p.name);
    // A fatal assertion, since the pointer is dereferenced further down the loop.
    ASSERT_NE(w, nullptr) << p.name;
    const ui::TControl& c = *p.control;
    EXPECT_EQ(QRect(c.Left(), c.Top(), c.Width(), c.Height()), QRect(p.left, p.top, p.width, p.height)) << p.name;
    // A label's widget reaches down as far as its face's line, so that the
    // underscores and descenders below a 12-pixel box are drawn.
    const int drawn =
        qobject_cast<const QLabel*>(w) != nullptr ? std::max(p.height, QFontMetrics(w->font()).height()) : p.height;
    // Only labels may be taller than the layout says. With a font whose line is 14 pixels high, a
    // 12-pixel label gets a 14-pixel widget, while Height() on the control must still report 12.
    EXPECT_EQ(w->geometry(), QRect(p.left, p.top, p.width, drawn)) << p.name;
  }
  // Auto-sized labels: the message grows to the right of x = 26, the
  // counters to the left of x = 62.
  EXPECT_EQ(FindWidget("MessageLabel")->pos(), QPoint(26, 19));
  for (const char* counter : {"filecountLabel", "arccountLabel"}) {
    const QWidget* w = FindWidget(counter);
    // The left edge depends on the font, so only the right edge is fixed: a counter 30 pixels wide
    // has to start at x = 32.
    EXPECT_EQ(w->x() + w->width(), 62) << counter;
    // An empty label placed at x = 62 would also pass the check on the right edge, so the width is
    // checked separately.
    EXPECT_GT(w->width(), 0) << counter;
  }
  EXPECT_EQ(FindWidget("filecountLabel")->y(), 72);
  EXPECT_EQ(FindWidget("arccountLabel")->y(), 128);

  const QWidget* window = FindWidget("Form1");
  EXPECT_EQ(window->size(), QSize(366, 204));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window must not be resizable";
  // The available area need not start at 0, 0, hence the added x and y below. In an 800 by 600
  // area at the origin the window lands at (800 - 366) / 2 = 217 and (600 - 204) / 2 = 198.
  const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->pos(),
            QPoint(desktop.x() + (desktop.width() - 366) / 2, desktop.y() + (desktop.height() - 204) / 2))
      << "centred on the desktop, not at the stored 246, 284";
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(window->windowTitle().toStdString(), "「Sorelune」変換プログラム");
  EXPECT_FALSE(window->windowIcon().isNull());

  // The control and its widget are checked separately, because the caption is copied to the widget
  // and either side could be wrong alone.
  EXPECT_EQ(Form1->MessageLabel->Caption(), kIdle);
  EXPECT_EQ(QtText("MessageLabel"), kIdle);
  EXPECT_EQ(QtText("filenameLabel"), "変換先");
  EXPECT_EQ(QtText("arcnameLabel"), "変換元");
  EXPECT_EQ(QtText("filecountLabel"), "[0/0]");
  EXPECT_EQ(QtText("arccountLabel"), "[0/0]");
  EXPECT_TRUE(Form1->StartButton->Enabled());
  EXPECT_FALSE(Form1->StopButton->Enabled());
  EXPECT_EQ(ui::Application->Title(), "Project1");
}

TEST_F(WindowTest, JapaneseFaceResolvesToIpaPGothic) {
  const struct {
    const char* name;
    int pixels;
  } labels[] = {{"MessageLabel", 16}, {"filenameLabel", 12}, {"arccountLabel", 12}, {"StartButton", 12}};
  for (const auto& l : labels) {
    const QFont font = FindWidget(l.name)->font();
    // QFont only holds the font that was asked for, while QFontInfo reports the one actually
    // matched. A missing face that Qt silently replaced is therefore noticed here.
    const QFontInfo info(font);
    EXPECT_EQ(info.family().toStdString(), "IPAPGothic") << l.name;
    EXPECT_EQ(info.pixelSize(), l.pixels) << l.name;
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'変')) << l.name << " would draw boxes";
  }
}

// Qt's own texts in the open dialog follow the user's language, as the
// rest of the window is Japanese. Each locale runs in a child process: the
// toolkit reads the language once, when it starts.
TEST_F(WindowTest, OpenDialogSpeaksTheUsersLanguage) {
  const struct {
    const char* locale;
    const char* title;
    const char* cancel;
  } cases[] = {{"ja_JP.UTF-8", "開く", "キャンセル"}, {"C.UTF-8", "Open", "Cancel"}};
  const char* saved = std::getenv("LC_ALL");
  // A copy is taken because setenv may invalidate the pointer that getenv returned. Afterwards the
  // pointer is only compared with null, to tell an unset variable from an empty one.
  const std::string before = saved != nullptr ? saved : "";
  folder_.ShareWithChild();
  for (const auto& c : cases) {
    // Set in the parent before the child starts. The threadsafe death test style runs the test
    // binary anew, so the child's main() initializes the toolkit with this value already in its
    // environment.
    setenv("LC_ALL", c.locale, 1);
    auto child = [&] {
      std::string title, buttons;
      // The inspector runs while the dialog is open, and both strings are filled before RunBatch
      // returns.
      answerer_.SetDialogInspector([&](QWidget* w) {
        title = w->windowTitle().toStdString();
        for (const QAbstractButton* b : w->findChild<QDialogButtonBox*>()->buttons())
          buttons += "[" + b->text().toStdString() + "]";
      });
      RunBatch({});
      // EXPECT_EXIT matches its pattern against the child's standard error, so the findings have
      // to be printed there; variables set in the child never reach the parent.
      std::cerr << "title=" << title << " buttons=" << buttons << "\n";
      std::exit(0);
    };
    // Each button text is printed in brackets, so the pattern accepts a whole label only:
    // "[Cancel]" matches, but a label with something before or after that word does not.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
                std::string("title=") + c.title + " buttons=.*\\[" + c.cancel + "\\]")
        << c.locale;
  }
  if (saved != nullptr)
    setenv("LC_ALL", before.c_str(), 1);
  else
    unsetenv("LC_ALL");
}

// Qt matches name filters with case on Linux; the archive's must not.
TEST_F(WindowTest, DialogOffersBothFiltersAndManyFiles) {
  QStringList shown, filters;
  // The starting values of selected and mode differ from the expected ones, so the test fails if
  // the inspector never runs or finds no combo box.
  int selected = -1;
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  answerer_.SetDialogInspector([&](QWidget* w) {
    auto* dialog = static_cast<QFileDialog*>(w);
    filters = dialog->nameFilters();
    mode = dialog->fileMode();
    // This is the object name Qt's own file dialog gives its filter box. Its items are read in
    // addition to nameFilters(), because the text shown to the user can differ from the filter
    // with its patterns.
    if (auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo")) {
      selected = combo->currentIndex();
      for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    }
  });
  RunBatch({});

  // Fatal, because filters[0] and filters[1] are read below.
  ASSERT_EQ(filters.size(), 2);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(mode, QFileDialog::ExistingFiles);
  EXPECT_EQ(shown, QStringList({"Sorelune(Game.Pac)", "All files (*.*)"}));
  // Takes the text after the last opening parenthesis, drops the closing one and tries each
  // pattern in turn, so "X(a b)" yields "a" and "b". The expression made from a wildcard is
  // anchored and respects case, so game.pac.bak cannot match on its first part, and upper-case
  // names match only if the filter itself allows for them.
  auto matches = [](const QString& filter, const QString& name) {
    const QString patterns = filter.section('(', -1).chopped(1);
    for (const QString& p : patterns.split(' ', Qt::SkipEmptyParts))
      if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(p)).match(name).hasMatch()) return true;
    return false;
  };
  const struct {
    const char* name;
    bool archive;
  } names[] = {{"game.pac", true},      {"GAME.PAC", true},   {"Game.Pac", true},
               {"game.pac.bak", false}, {"game2.pac", false}, {"README", false}};
  for (const auto& n : names) {
    EXPECT_EQ(matches(filters[0], n.name), n.archive) << n.name;
    EXPECT_TRUE(matches(filters[1], n.name)) << n.name << ": all files means all, dot or not";
  }
}

TEST_F(WindowTest, CancelledDialogChangesNothing) {
  RunBatch({});
  EXPECT_TRUE(answerer_.Messages().empty());
  EXPECT_EQ(answerer_.UnexpectedDialogs(), 0);
  EXPECT_EQ(QtText("MessageLabel"), kIdle);
  EXPECT_EQ(QtText("filenameLabel"), "変換先");
  EXPECT_EQ(QtText("arcnameLabel"), "変換元");
  EXPECT_EQ(QtText("filecountLabel"), "[0/0]");
  EXPECT_EQ(QtText("arccountLabel"), "[0/0]");
  EXPECT_EQ(Form1->ProgressBar->Position(), 0);
  EXPECT_EQ(Form1->ProgressBar1->Max(), 100);
  EXPECT_TRUE(Form1->StartButton->Enabled());
  EXPECT_FALSE(Form1->StopButton->Enabled());
  // An empty name gives the output folder itself, so cancelling must not even create that.
  EXPECT_FALSE(fs::exists(Output("")));
}

// ---- Batches

struct Chosen {
  std::string relPath;
  Bytes bytes;
};

// ReplaceNextWithFolder makes an archive unopenable after it was chosen, which needs a further
// archive behind the one being unpacked.
enum class Act { None, PressStop, ReplaceNextWithFolder };

// The cases use designated initializers, which must follow the order of these fields; a field left
// out keeps its default.
struct BatchCase {
  // Becomes part of the test's name, so it must be unique within the suite and consist of letters
  // and digits.
  const char* title;
  std::vector<Chosen> chosen = {};
  // What happens when the window pumps its messages while archive
  // `atArchive` shows `atPosition` entries done.
  Act act = Act::None;
  int atArchive = 0;
  int atPosition = 0;
  std::vector<std::string> messages = {};
  std::string arccount = {};
  // Output file → its bytes, or nullopt where there must be no file.
  std::vector<std::pair<std::string, std::optional<Bytes>>> files = {};
  // "arccount filecount" at every pump, repeats collapsed; empty: unchecked.
  std::vector<std::string> trace = {};
};

// GoogleTest prints a parameter through this operator. Without it a failure would dump the raw
// bytes of the whole structure.
std::ostream& operator<<(std::ostream& os, const BatchCase& c) { return os << c.title; }

class BatchTest : public WindowTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(BatchTest, RunsAsTheUserSees) {
  const BatchCase& c = GetParam();
  std::vector<std::string> paths;
  // The paths keep the order of c.chosen, so atArchive indexes both lists.
  for (const Chosen& a : c.chosen) paths.push_back(Put(a.relPath, a.bytes));

  std::vector<std::string> trace;
  bool acted = false;
  // The probe runs each time the window pumps its messages during the batch, which lets it record
  // the counters and act at an exact point without a second thread.
  answerer_.SetProbe([&] {
    const std::string now = Form1->arccountLabel->Caption() + " " + Form1->filecountLabel->Caption();
    if (trace.empty() || trace.back() != now) trace.push_back(now);
    // The current archive is recognised by its full path in the label. A path too long for the
    // label would be shortened and never compare equal, and the check on acted after the batch
    // would then fail.
    if (acted || c.act == Act::None || Form1->arcnameLabel->Caption() != paths[c.atArchive] ||
        Form1->ProgressBar->Max() == 0 || Form1->ProgressBar->Position() != c.atPosition)
      return;
    // Set before acting, so that a probe reached again from within the action cannot act a second
    // time.
    acted = true;
    if (c.act == Act::PressStop) ClickButton("StopButton");
    if (c.act == Act::ReplaceNextWithFolder) {
      // The path still exists afterwards, but as a directory, so it can no longer be read as an
      // archive.
      fs::remove(paths[c.atArchive + 1]);
      fs::create_directory(paths[c.atArchive + 1]);
    }
  });
  RunBatch(paths);

  // Guards against a case that passes without testing anything: if the chosen archive and position
  // never coincide, the action was never taken.
  EXPECT_EQ(c.act != Act::None, acted) << "the moment to act never came";
  EXPECT_EQ(answerer_.Messages(), c.messages);
  EXPECT_EQ(QtText("arccountLabel"), c.arccount);
  for (const auto& [name, bytes] : c.files) {
    // An empty name stands for the output folder: any bytes, even Bytes{}, mean it must exist, and
    // nullopt means it must not.
    if (name.empty())
      EXPECT_EQ(fs::is_directory(Output("")), bytes.has_value()) << "the output folder";
    else if (bytes)
      EXPECT_EQ(pacsupport::ReadFile(Output(name)), *bytes) << name;
    else
      EXPECT_FALSE(fs::exists(Output(name))) << name;
  }
  if (!c.trace.empty()) {
    EXPECT_EQ(trace, c.trace);
  }
  // The result of a batch appears only in a message box; the window itself has to be back in its
  // idle state, ready for the next one.
  EXPECT_EQ(QtText("MessageLabel"), kIdle);
  EXPECT_TRUE(Form1->StartButton->Enabled());
  EXPECT_FALSE(Form1->StopButton->Enabled());
}

const Bytes kBitmap = Text("BM-bitmap");

// In the traces an archive counts as soon as its last entry is done, before the entry counter
// starts over: "[1/3] [2/2]" comes before "[1/3] [0/2]". A file that is no archive still counts
// but makes no output. Whether the finished box appears depends on the last file: a damaged first
// archive still ends with it, a skipped or unopenable last one does not. Stopping at position 1 of
// archive b keeps bpic.bmp, leaves out bsnd.wav, and the count stays at [1/3].
INSTANTIATE_TEST_SUITE_P(
    Window, BatchTest,
    ::testing::Values(
        BatchCase{.title = "OneArchive",
                  .chosen = {{"a/game.pac", Sample("")}},
                  .messages = {kFinished},
                  .arccount = "[1/1]",
                  .files = {{"pic.bmp", kBitmap},
                            {"snd.wav", Text("RIFF-sound")},
                            {"misc.dat", Text("BM-stored")},
                            {"pic.dat", std::nullopt}}},
        BatchCase{.title = "ThreeArchivesCountUp",
                  .chosen = {{"a0/game.pac", pacsupport::BuildArchive({pacsupport::Stored("x0", Text("0")),
                                                                       pacsupport::Stored("y0", Text("00"))})},
                             {"a1/game.pac", pacsupport::BuildArchive({pacsupport::Stored("x1", Text("1")),
                                                                       pacsupport::Stored("y1", Text("11"))})},
                             {"a2/GAME.PAC", pacsupport::BuildArchive({pacsupport::Stored("x2", Text("2")),
                                                                       pacsupport::Stored("y2", Text("22"))})}},
                  .messages = {kFinished},
                  .arccount = "[3/3]",
                  .files = {{"y0", Text("00")}, {"y1", Text("11")}, {"y2", Text("22")}},
                  .trace = {"[0/0] [0/0]", "[0/3] [0/2]", "[0/3] [1/2]", "[1/3] [2/2]", "[1/3] [0/2]", "[1/3] [1/2]",
                            "[2/3] [2/2]", "[2/3] [0/2]", "[2/3] [1/2]", "[3/3] [2/2]"}},
        BatchCase{.title = "NotNamedGamePac",
                  .chosen = {{"a/game2.pac", Sample("")}},
                  .messages = {},
                  .arccount = "[1/1]",
                  .files = {{"", std::nullopt}},
                  .trace = {"[0/0] [0/0]", "[0/1] [0/0]", "[1/1] [0/0]"}},
        BatchCase{.title = "LastFileNotAnArchiveEndsSilently",
                  .chosen = {{"a/game.pac", Sample("")}, {"b/game.pac.bak", Sample("b")}},
                  .messages = {},
                  .arccount = "[2/2]",
                  .files = {{"pic.bmp", kBitmap}, {"bpic.bmp", std::nullopt}}},
        BatchCase{.title = "WrongMagicIsSilent",
                  .chosen = {{"a/game.pac", Text("PAK1\0\0\0\0")}},
                  .messages = {},
                  .arccount = "[1/1]",
                  .files = {{"", std::nullopt}}},
        BatchCase{.title = "EmptyArchiveMakesTheFolder",
                  .chosen = {{"a/game.pac", pacsupport::BuildArchive({})}},
                  .messages = {kFinished},
                  .arccount = "[1/1]",
                  .files = {{"", Bytes{}}},
                  .trace = {"[0/0] [0/0]", "[1/1] [0/0]"}},
        BatchCase{.title = "DamagedArchiveIsReportedAndSkipped",
                  .chosen = {{"a/game.pac", pacsupport::BuildArchive({pacsupport::Stored("x", Text("x"))}, 5)},
                             {"b/game.pac", Sample("b")}},
                  .messages = {"ファイルが壊れています！\ngame.pac", kFinished},
                  .arccount = "[2/2]",
                  .files = {{"bpic.bmp", kBitmap}}},
        BatchCase{.title = "UnopenableArchiveIsReported",
                  .chosen = {{"a/game.pac", Sample("a")}, {"b/game.pac", Sample("b")}},
                  .act = Act::ReplaceNextWithFolder,
                  .atArchive = 0,
                  .atPosition = 1,
                  .messages = {"ファイルを開けません！\ngame.pac"},
                  .arccount = "[2/2]",
                  .files = {{"apic.bmp", kBitmap}, {"bpic.bmp", std::nullopt}}},
        BatchCase{.title = "StopDuringSecondOfThree",
                  .chosen = {{"a/game.pac", Sample("a")}, {"b/game.pac", Sample("b")}, {"c/game.pac", Sample("c")}},
                  .act = Act::PressStop,
                  .atArchive = 1,
                  .atPosition = 1,
                  .messages = {kStopped},
                  .arccount = "[1/3]",
                  .files = {{"amisc.dat", Text("BM-stored")},
                            {"bpic.bmp", kBitmap},
                            {"bsnd.wav", std::nullopt},
                            {"cpic.bmp", std::nullopt}}},
        // The press arrives while the last entry is written, so the first
        // archive completes; it counts, and the two left out make it a stop.
        BatchCase{.title = "StopDuringLastEntryOfFirstOfThree",
                  .chosen = {{"a/game.pac", Sample("a")}, {"b/game.pac", Sample("b")}, {"c/game.pac", Sample("c")}},
                  .act = Act::PressStop,
                  .atArchive = 0,
                  .atPosition = 3,
                  .messages = {kStopped},
                  .arccount = "[1/3]",
                  .files = {{"amisc.dat", Text("BM-stored")}, {"bpic.bmp", std::nullopt}}},
        BatchCase{.title = "StopDuringLastEntryOfLastArchiveFinishes",
                  .chosen = {{"a/game.pac", Sample("a")}},
                  .act = Act::PressStop,
                  .atArchive = 0,
                  .atPosition = 3,
                  .messages = {kFinished},
                  .arccount = "[1/1]",
                  .files = {{"amisc.dat", Text("BM-stored")}}}),
    [](const ::testing::TestParamInfo<BatchCase>& test) { return std::string(test.param.title); });

// Files dropped onto the idle window are a batch, as if chosen in the
// dialog; a drop while a batch runs is ignored.
TEST_F(WindowTest, DroppedFilesAreABatchWhenIdle) {
  const std::string first = Put("a/game.pac", Sample("a"));
  const std::string second = Put("b/game.pac", Sample("b"));
  bool droppedDuringBatch = false;
  // Waits until one entry of the first archive is done, so the second drop surely falls within a
  // running batch. The flag is set before the drop because dropping may lead back into the probe.
  answerer_.SetProbe([&] {
    if (droppedDuringBatch || Form1->arcnameLabel->Caption() != first || Form1->ProgressBar->Position() != 1) return;
    droppedDuringBatch = true;
    DropFiles("Form1", {second});
  });
  DropFiles("Form1", {first});
  // RunBatch goes through the button and the dialog, so this test repeats its wait for the last
  // frame itself.
  QElapsedTimer frame;
  frame.start();
  while (frame.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  EXPECT_TRUE(droppedDuringBatch);
  // One box and a count of [1/1] show that the second file was neither started as its own batch
  // nor added to the running one.
  EXPECT_EQ(answerer_.Messages(), std::vector<std::string>{kFinished});
  EXPECT_EQ(QtText("arccountLabel"), "[1/1]");
  EXPECT_TRUE(fs::exists(Output("apic.bmp")));
  EXPECT_FALSE(fs::exists(Output("bpic.bmp")));
  EXPECT_TRUE(Form1->StartButton->Enabled());
}

TEST_F(WindowTest, EntryLabelsFollowTheArchive) {
  const std::string path = Put("a/game.pac", Sample(""));
  RunBatch({path});
  EXPECT_EQ(QtText("filecountLabel"), "[3/3]");
  EXPECT_EQ(Form1->ProgressBar->Max(), 3);
  EXPECT_EQ(Form1->ProgressBar->Position(), 3);
  EXPECT_EQ(Form1->ProgressBar1->Position(), 1);
  // misc.dat is the sample's last entry, so its path is the one left in the label.
  const std::string last = Output("misc.dat");
  // The expected text is worked out with the label's own canvas and width, so the test holds
  // however long the path of the test folder is.
  EXPECT_EQ(QtText("filenameLabel"),
            ui::MinimizeName(last, Form1->filenameLabel->Canvas(), Form1->filenameLabel->Width()));
  EXPECT_EQ(QtText("arcnameLabel"),
            ui::MinimizeName(path, Form1->arcnameLabel->Canvas(), Form1->arcnameLabel->Width()));
}

TEST_F(WindowTest, LongArchivePathIsShortenedToTheLabel) {
  std::string rel;
  std::vector<std::string> folders;
  // Twelve nested folders make the path much wider than the label, whatever folder the test runs
  // in.
  for (int i = 0; i < 12; ++i) {
    folders.push_back("folder-number-" + std::to_string(i));
    rel += folders.back() + "/";
  }
  const std::string path = Put(rel + "game.pac", Sample(""));
  RunBatch({path});

  const std::string shown = Form1->arcnameLabel->Caption();
  const ui::TCanvas* canvas = Form1->arcnameLabel->Canvas();
  ASSERT_EQ(Form1->arcnameLabel->Width(), 329);
  // If the whole path fitted, nothing would be shortened and the checks below would mean nothing.
  ASSERT_GT(canvas->TextWidth(path), 329);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  ASSERT_EQ(shown.rfind("/.../", 0), 0u) << shown;
  EXPECT_TRUE(shown.ends_with("/game.pac")) << shown;
  EXPECT_LE(canvas->TextWidth(shown), 329);
  // One folder more would not have fitted.
  const std::string tail = shown.substr(5);
  // For "/.../folder-number-10/folder-number-11/game.pac" the tail starts at folder-number-10, and
  // kept - 1 is folder-number-9, the nearest folder left out. If only the file name was kept, find
  // returns end() and kept - 1 is the last folder, again the right one to try.
  const auto kept = std::find(folders.begin(), folders.end(), tail.substr(0, tail.find('/')));
  // Keeps kept - 1 within the list; the first folder being shown would mean that none of them was
  // dropped.
  ASSERT_NE(kept, folders.begin());
  EXPECT_GT(canvas->TextWidth("/.../" + *(kept - 1) + "/" + tail), 329);
  EXPECT_EQ(QtText("arcnameLabel"), shown);
}

TEST_F(WindowTest, ExceptionInAHandlerIsShownAndTheLoopGoesOn) {
  auto* button = new ui::TButton(Form1);
  // ClickButton finds a button by its name, so the new one needs a name before it can be pressed.
  button->SetName("ThrowingButton");
  int clicks = 0;
  button->OnClick = [&](ui::TObject*) {
    ++clicks;
    throw std::runtime_error("handler failed");
  };
  ClickButton("ThrowingButton");
  // The second click proves that the first exception left event handling in working order.
  ClickButton("ThrowingButton");
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(answerer_.Messages(), std::vector<std::string>({"handler failed", "handler failed"}));
  // The mark for a running handler has to be cleared when the handler is left by an exception too.
  EXPECT_FALSE(ui::Application->InEventHandler());
}

// ---- Ends of the program, each in a child process

std::string ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  // A missing file leaves the text empty, so a child that logged nothing shows up as a difference
  // in the comparison.
  all << in.rdbuf();
  std::string text = all.str();
  // Only one NUL is cut from the end. Whatever stands before it remains, so a second message in
  // the log would not go unnoticed.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

struct FatalCase {
  const char* title;
  std::vector<FixtureEntry> entries = {};
  std::string blockedOutput = {};  // a folder made where this output goes
  // RLIM_INFINITY means that the child's limit is left alone.
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool limitMemory = false;
  // The last entry's stored bytes grow by this much, as a hole in the file:
  // a huge entry on no disk.
  uint32_t sparseGrowth = 0;
  std::string message = {};  // "$" stands for the output folder
  std::string removed = {};  // an output that must not be left behind
};

std::ostream& operator<<(std::ostream& os, const FatalCase& c) { return os << c.title; }

class FatalTest : public WindowTest, public ::testing::WithParamInterface<FatalCase> {};

void LimitAddressSpace() {
  // Room for what the process already maps and a little more, so that a
  // 200 MiB decode buffer cannot be had.
  std::ifstream status("/proc/self/status");
  std::string line;
  rlim_t used = 0;
  // The line reads like "VmSize: 1000000 kB". Skipping the 7 characters of the label leaves the
  // number, stoull passes over the blanks and stops before the unit, and the factor 1024 turns it
  // into 1024000000 bytes.
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) used = std::stoull(line.substr(7)) * 1024;
  // 128 MiB on top of the current use is enough for normal work but not for the 300 MiB entry of
  // the memory case.
  const rlimit limit{used + (128u << 20), used + (128u << 20)};
  setrlimit(RLIMIT_AS, &limit);
}

TEST_P(FatalTest, ShowsTheBoxThenExitsWithStatusOne) {
  const FatalCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
  if (c.limitMemory) GTEST_SKIP() << "address space limits do not mix with the address sanitizer";
#endif
  // A copy, because the parameter is const and the last entry's size may have to change.
  std::vector<FixtureEntry> entries = c.entries;
  if (c.sparseGrowth > 0)
    entries.back().sizeOverride = static_cast<int64_t>(entries.back().data.size() + c.sparseGrowth);
  const std::string path = Put("a/game.pac", pacsupport::BuildArchive(entries));
  // Extends the file by the same amount that was added to the entry's recorded size, so the
  // archive's length agrees with its table. The new part is a hole that reads as zeros and takes
  // up no disk space.
  if (c.sparseGrowth > 0) fs::resize_file(path, fs::file_size(path) + c.sparseGrowth);
  // A directory with the output's name makes opening the file for writing fail regardless of the
  // user's rights.
  if (!c.blockedOutput.empty()) fs::create_directories(Output(c.blockedOutput));
  // The messages collected by the child's answerer are lost when it exits, so they go through a
  // file in the folder that both processes use.
  const std::string log = dir_ + "/messages";
  folder_.ShareWithChild();
  auto child = [&] {
    answerer_.SetLogFile(log);
    // Applied only now, because the setup above also runs in the child and writes an archive that
    // is itself larger than the 8192-byte limit.
    if (c.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (c.limitMemory) LimitAddressSpace();
    RunBatch({path});
    // Reached only if the batch returns. Status 0 then fails the test, which demands that the
    // program itself ends with status 1.
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(1), "");
  std::string expected = c.message;
  // Turns the "$" into the output folder, so "$pic.bmp" becomes the full path under bin/game; a
  // message without it is compared as it stands.
  if (const size_t at = expected.find('$'); at != std::string::npos) expected.replace(at, 1, dir_ + "/bin/game/");
  EXPECT_EQ(ReadLog(log), expected);
  if (!c.removed.empty()) {
    EXPECT_FALSE(fs::exists(Output(c.removed)));
  }
}

// The write case sends 20000 bytes against a limit of 8192, so a part of the file is on disk when
// the write fails, and that part must be gone afterwards. In the first case a good entry comes
// before the bad name, so the failure strikes in the middle of an archive.
INSTANTIATE_TEST_SUITE_P(
    Window, FatalTest,
    ::testing::Values(FatalCase{.title = "NameThatCannotBeAFile",
                                .entries = {pacsupport::Stored("ok.dat", Text("1")),
                                            pacsupport::Stored("..", Text("2"))},
                                .message = "ファイルオープンエラー！\n$..\n終了します。"},
                      FatalCase{.title = "OutputBlockedByAFolder",
                                .entries = {pacsupport::CompressedLiterals("pic.dat", Text("BM-bitmap"))},
                                .blockedOutput = "pic.bmp",
                                .message = "ファイルオープンエラー！\n$pic.bmp\n終了します。"},
                      FatalCase{.title = "WriteCutShortByFileSizeLimit",
                                .entries = {pacsupport::Stored("big.dat", Bytes(20000, 7))},
                                .fileSizeLimit = 8192,
                                .message = "ファイル書き込みエラー！\n$big.dat\n終了します。",
                                .removed = "big.dat"},
                      // A CMP1 entry's stored bytes are read whole before decoding.
                      FatalCase{.title = "EntryBufferCannotBeHad",
                                .entries = {pacsupport::CompressedLiterals("huge.dat", Text("BM"))},
                                .limitMemory = true,
                                .sparseGrowth = 300u << 20,
                                .message = "メモリ確保できません！\n終了します。"}),
    [](const ::testing::TestParamInfo<FatalCase>& test) { return std::string(test.param.title); });

TEST_F(WindowTest, CloseDuringBatchLetsItFinishThenEnds) {
  std::vector<std::string> paths;
  for (const char* a : {"a", "b", "c"}) paths.push_back(Put(std::string(a) + "/game.pac", Sample(a)));
  folder_.ShareWithChild();
  auto child = [&] {
    bool closed = false;
    // Empty until the third archive is seen, so the window's state is recorded once, at the first
    // pump after the batch has moved on.
    std::optional<bool> visibleAfterClose;
    answerer_.SetProbe([&] {
      // Closes the window in the middle of the second of three archives, leaving both an
      // unfinished one and an untouched one to complete.
      if (!closed && Form1->arcnameLabel->Caption() == paths[1] && Form1->ProgressBar->Position() == 1) {
        closed = true;
        Form1->Close();
      } else if (closed && !visibleAfterClose && Form1->arcnameLabel->Caption() == paths[2]) {
        visibleAfterClose = Form1->Visible();
      }
    });
    RunBatch(paths);
    int converted = 0;
    // misc.dat is the last entry of each sample, so its presence shows that the archive was worked
    // through to the end.
    for (const char* a : {"a", "b", "c"}) converted += fs::exists(Output(std::string(a) + "misc.dat"));
    // The expected line has visible=1 while the batch goes on and shown=0 after it, with boxes=0
    // because no finished message may appear once the window was closed.
    std::cerr << "closed=" << closed << " visible=" << visibleAfterClose.value_or(false)
              << " boxes=" << answerer_.Messages().size() << " converted=" << converted
              << " terminated=" << ui::Application->Terminated() << " shown=" << Form1->Visible() << "\n";
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "closed=1 visible=1 boxes=0 converted=3 terminated=1 shown=0");
}

// SIGTERM in the middle of a batch: the entry being written is dropped and
// the program ends with the status that tells the signal; what is on disk
// is complete.
TEST_F(WindowTest, StopSignalEndsTheProgramLeavingCompleteFiles) {
  std::vector<FixtureEntry> entries;
  // Eight entries of 8 MiB each keep the batch busy long enough for the signal to arrive before
  // the last one is written.
  for (int i = 0; i < 8; ++i) entries.push_back(pacsupport::Stored("big" + std::to_string(i), Bytes(8u << 20, 'b')));
  const std::string path = Put("a/game.pac", pacsupport::BuildArchive(entries));
  folder_.ShareWithChild();
  auto child = [&] {
    answerer_.SetProbe([&] {
      // The process signals itself when two entries are done, which is why at least two files are
      // expected below.
      if (Form1->ProgressBar->Position() == 2) kill(getpid(), SIGTERM);
    });
    RunBatch({path});
    std::exit(0);
  };
  // Follows the shell's convention for a program ended by a signal: 128 + 15 = 143 for SIGTERM.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(128 + SIGTERM), "");
  const pacsupport::Tree written = pacsupport::Snapshot(Output(""));
  EXPECT_GE(written.size(), 2u);
  // Fewer files than entries proves that the batch was cut short and did not simply run to its
  // end.
  EXPECT_LT(written.size(), entries.size());
  // The size must match exactly, so a file left half written fails here.
  for (const auto& [name, content] : written) EXPECT_EQ(content.size(), 5 + (8u << 20)) << name;
}

TEST_F(WindowTest, CloseWhileIdleEndsAtOnce) {
  folder_.ShareWithChild();
  auto child = [&] {
    // No events are pumped after this, so closing an idle window has to take effect within the
    // call itself.
    Form1->Close();
    std::cerr << "terminated=" << ui::Application->Terminated() << " shown=" << Form1->Visible() << "\n";
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "terminated=1 shown=0");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Each child starts the program afresh instead of going on in a forked copy of a process in
  // which Qt is already running. Set after the command line was parsed, so it overrides a style
  // given there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The last argument keeps a platform that is already set in the environment, so the tests can
  // also be run on a visible one. It must come before the toolkit is initialized, which is when Qt
  // picks its platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application->Initialize();
  return RUN_ALL_TESTS();
}
