// The converter's one window: the layout, the two buttons' handlers and the
// window side of converting an archive.
#pragma once

#include <cstdint>
#include <string>

#include "classes.h"
#include "controls.h"
#include "dialogs.h"
#include "forms.h"
#include "pacconv/conversion.h"

class TForm1 : public ui::TForm, private pacconv::ConvertEvents {
 public:
  ui::TLabel* MessageLabel;
  ui::TButton* StartButton;
  ui::TButton* StopButton;
  ui::TProgressBar* ProgressBar;
  ui::TProgressBar* ProgressBar1;
  ui::TOpenDialog* OpenDialog;
  ui::TLabel* filecountLabel;
  ui::TLabel* arccountLabel;
  ui::TLabel* filenameLabel;
  ui::TLabel* arcnameLabel;

  void StartButtonClick(ui::TObject* Sender);
  void StopButtonClick(ui::TObject* Sender);
  void FormCreate(ui::TObject* Sender);
  void FormDropFiles(ui::TObject* Sender, const ui::TStrings& Files);

  explicit TForm1(ui::TComponent* Owner);
  ~TForm1() override;

  // The executable's folder without a trailing separator: the root as "",
  // a drive's root as "C:".
  static std::string DirOfPath(const std::string& path);

 private:
  std::string exeDir;
  std::string outDir;
  std::string arcPath;
  std::string arcName;
  bool stopFlag = false;
  uint32_t fileIndex = 0;

  // The batch over the chosen files, from "converting" to the closing message.
  void ConvertBatch(const ui::TStrings& files);
  // The ConvertResult: -1 not converted, 0 converted, 1 stopped.
  int ConvertArchive();

  void OnArchiveOpened(uint32_t count) override;
  bool ShouldStop() override;
  void OnEntryStarted(uint32_t index, const std::string& outputPath) override;
  void OnEntryWritten(uint32_t index, uint64_t bytesWritten) override;
};

extern TForm1* Form1;
