#include "Unit1.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "pacconv/entry_names.h"
#include "sysutils.h"

using namespace ui;

TForm1* Form1 = nullptr;

namespace {

TFont FormFont(int height) {
  TFont font;
  font.Name = "ＭＳ Ｐゴシック";
  font.Charset = fcShiftJis;
  font.Height = height;
  font.Color = clWindowText;
  return font;
}

// Alignment and sizing come first so that an auto-sized label is anchored
// on the side it grows away from.
TLabel* NewLabel(TForm1* form, const char* name, TAlignment alignment, bool autoSize, int left, int top, int width,
                 int height) {
  auto* label = new TLabel(form);
  label->SetName(name);
  label->SetAlignment(alignment);
  label->SetAutoSize(autoSize);
  label->SetBounds(left, top, width, height);
  return label;
}

TProgressBar* NewBar(TForm1* form, const char* name, int tabOrder) {
  auto* bar = new TProgressBar(form);
  bar->SetName(name);
  bar->SetMin(0);
  bar->SetMax(100);
  bar->SetSmooth(true);
  bar->SetTabOrder(tabOrder);
  return bar;
}

TButton* NewButton(TForm1* form, const char* name, const char* caption, int tabOrder) {
  auto* button = new TButton(form);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetTabOrder(tabOrder);
  return button;
}

}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  SetName("Form1");
  SetLeft(246);
  SetTop(284);
  SetClientSize(366, 204);
  SetPosition(poDesktopCenter);
  SetBorderStyle(bsSingle);
  SetBorderIcons({biSystemMenu, biMinimize});
  SetColor(clBtnFace);
  SetFont(FormFont(-12));
  SetIconResource("Project1");
  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  OnDropFiles = [this](TObject* sender, const TStrings& files) { FormDropFiles(sender, files); };
  // As if 中止 were pressed; closing then ends the program once the batch
  // has stopped, without its closing message.
  OnEndSession = [this](TObject* sender) { StopButtonClick(sender); };

  MessageLabel = NewLabel(this, "MessageLabel", taLeftJustify, true, 26, 19, 317, 16);
  MessageLabel->SetFont(FormFont(-16));
  MessageLabel->SetCaption("変換ボタンを押してファイルを選択してください。");

  StartButton = NewButton(this, "StartButton", "変換", 0);
  StartButton->SetBounds(72, 163, 71, 33);
  StartButton->OnClick = [this](TObject* sender) { StartButtonClick(sender); };

  StopButton = NewButton(this, "StopButton", "中止", 1);
  StopButton->SetBounds(206, 163, 72, 33);
  StopButton->SetEnabled(false);
  StopButton->OnClick = [this](TObject* sender) { StopButtonClick(sender); };

  ProgressBar = NewBar(this, "ProgressBar", 2);
  ProgressBar->SetBounds(64, 72, 289, 17);

  ProgressBar1 = NewBar(this, "ProgressBar1", 3);
  ProgressBar1->SetBounds(64, 128, 289, 17);

  OpenDialog = new TOpenDialog(this);
  OpenDialog->SetName("OpenDialog");

  filecountLabel = NewLabel(this, "filecountLabel", taRightJustify, true, 36, 72, 26, 12);
  filecountLabel->SetCaption("[0/0]");

  arccountLabel = NewLabel(this, "arccountLabel", taRightJustify, true, 36, 128, 26, 12);
  arccountLabel->SetCaption("[0/0]");

  filenameLabel = NewLabel(this, "filenameLabel", taLeftJustify, false, 32, 48, 329, 12);
  filenameLabel->SetCaption("変換先");

  arcnameLabel = NewLabel(this, "arcnameLabel", taLeftJustify, false, 32, 104, 329, 12);
  arcnameLabel->SetCaption("変換元");
}

TForm1::~TForm1() = default;

std::string TForm1::DirOfPath(const std::string& path) {
  // Only a root keeps its separator; dropping it lets the caller append
  // the one that every folder ends in.
  return ExcludeTrailingPathDelimiter(ExtractFileDir(path));
}

void TForm1::FormCreate(TObject* Sender) {
  (void)Sender;
  exeDir = DirOfPath(ParamStr(0)) + PathDelim;
  SetCaption("「Sorelune」変換プログラム");
  OpenDialog->SetFilter("Sorelune(Game.Pac)|Game.Pac|All files (*.*)|*.*");
  OpenDialog->SetOptions(OpenDialog->Options() | ofHideReadOnly | ofPathMustExist | ofFileMustExist |
                         ofAllowMultiSelect);
}

void TForm1::StartButtonClick(TObject* Sender) {
  (void)Sender;
  StartButton->SetEnabled(false);
  if (OpenDialog->Execute()) ConvertBatch(OpenDialog->Files());
  StartButton->SetEnabled(true);
}

// Files dropped onto the window or named on the command line: a batch as
// if they had been chosen in the dialog. While a batch runs, or the dialog
// is open, Convert is disabled and they are ignored.
void TForm1::FormDropFiles(TObject* Sender, const TStrings& Files) {
  (void)Sender;
  if (!StartButton->Enabled()) return;
  StartButton->SetEnabled(false);
  ConvertBatch(Files);
  StartButton->SetEnabled(true);
}

void TForm1::ConvertBatch(const TStrings& files) {
  MessageLabel->SetCaption("変換中．．．");
  stopFlag = false;
  StopButton->SetEnabled(true);

  const int n = files.Count();
  ProgressBar1->SetMax(n);
  ProgressBar1->SetPosition(0);
  arccountLabel->SetCaption(pacconv::CountText(0, n));

  auto countArchive = [this] {
    ProgressBar1->SetPosition(ProgressBar1->Position() + 1);
    arccountLabel->SetCaption(pacconv::CountText(ProgressBar1->Position(), ProgressBar1->Max()));
  };

  int result = -1;
  bool leftUnconverted = false;
  for (int i = 0; i < n; ++i) {
    ProgressBar->SetMax(0);
    ProgressBar->SetPosition(0);
    arcPath = files[i];
    filenameLabel->SetCaption("");
    arcnameLabel->SetCaption(MinimizeName(arcPath, arcnameLabel->Canvas(), arcnameLabel->Width()));
    filecountLabel->SetCaption(pacconv::CountText(0, 0));
    result = ConvertArchive();
    // A converted archive counts even when a stop arrives right after it.
    const bool counted = result == 0;
    if (counted) countArchive();
    Application->ProcessMessages();
    if (stopFlag) {
      leftUnconverted = i + 1 < n;
      break;
    }
    if (!counted) countArchive();
  }

  MessageBeep(mbIconExclamation);
  if (result == 1 || leftUnconverted)
    ShowMessage("変換中止しました。");
  else if (result == 0)
    ShowMessage("変換終了しました。");
  StopButton->SetEnabled(false);
  MessageLabel->SetCaption("変換ボタンを押してファイルを選択してください。");
}

void TForm1::StopButtonClick(TObject* Sender) {
  (void)Sender;
  stopFlag = true;
}

int TForm1::ConvertArchive() {
  arcName = AnsiLowerCase(ExtractFileName(arcPath));
  if (arcName != "game.pac") return static_cast<int>(pacconv::ConvertResult::NotConverted);

  // The one rule of output folders: game, for an archive called game.pac.
  outDir = exeDir + pacconv::DefaultFolderName(arcName).value() + PathDelim;
  const pacconv::ConvertOutcome outcome = pacconv::ConvertArchive(arcPath, outDir, *this);
  const int fatal = pacconv::ExitStatusFor(outcome.failure);
  switch (outcome.failure) {
    case pacconv::Failure::None:
    case pacconv::Failure::NotPac:
    // Only packing and the command line fail these ways.
    case pacconv::Failure::CannotReadInput:
    case pacconv::Failure::RefusedInput:
    case pacconv::Failure::CannotWriteArchive:
    case pacconv::Failure::NoEntryMatches:
    case pacconv::Failure::CannotWriteStdout: break;
    case pacconv::Failure::CannotOpenArchive: ShowMessage("ファイルを開けません！\n" + arcName); break;
    case pacconv::Failure::DamagedArchive: ShowMessage("ファイルが壊れています！\n" + arcName); break;
    case pacconv::Failure::OutOfMemory: ShowMessage("メモリ確保できません！\n終了します。"); std::exit(fatal);
    case pacconv::Failure::CannotCreateOutput:
      ShowMessage("ファイルオープンエラー！\n" + outcome.path + "\n終了します。");
      std::exit(fatal);
    case pacconv::Failure::CannotWriteOutput:
      ShowMessage("ファイル書き込みエラー！\n" + outcome.path + "\n終了します。");
      std::exit(fatal);
  }
  const pacconv::ConvertResult result = pacconv::ResultOf(outcome);
  if (result == pacconv::ConvertResult::Converted) ProgressBar->SetPosition(ProgressBar->Max());
  return static_cast<int>(result);
}

void TForm1::OnArchiveOpened(uint32_t count) {
  fileIndex = 0;
  // The core refuses counts past the signed 32-bit range before this.
  const int max = static_cast<int>(std::min<uint32_t>(count, std::numeric_limits<int32_t>::max()));
  ProgressBar->SetMax(max);
  filecountLabel->SetCaption(pacconv::CountText(0, count));
  filecountLabel->Update();
}

bool TForm1::ShouldStop() {
  Application->ProcessMessages();
  return stopFlag;
}

void TForm1::OnEntryStarted(uint32_t index, const std::string& outputPath) {
  fileIndex = index;
  filenameLabel->SetCaption(MinimizeName(outputPath, filenameLabel->Canvas(), filenameLabel->Width()));
  filenameLabel->Update();
}

void TForm1::OnEntryWritten(uint32_t index, uint64_t bytesWritten) {
  (void)bytesWritten;
  fileIndex = index + 1;
  ProgressBar->SetPosition(ProgressBar->Position() + 1);
  filecountLabel->SetCaption(pacconv::CountText(ProgressBar->Position(), ProgressBar->Max()));
}
