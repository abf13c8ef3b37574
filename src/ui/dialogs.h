// The file-open dialog, the message box and the beep.
#pragma once

#include <string>

#include "classes.h"

namespace ui {

enum TOpenOption {
  ofHideReadOnly = 1 << 0,
  ofAllowMultiSelect = 1 << 1,
  ofPathMustExist = 1 << 2,
  ofFileMustExist = 1 << 3,
  ofEnableSizing = 1 << 4,
};
using TOpenOptions = unsigned;

class TOpenDialog : public TComponent {
 public:
  explicit TOpenDialog(TComponent* owner);

  // "description|patterns|description|patterns…"; patterns are separated
  // by ";" and match file names without regard to letter case.
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& filter) { filter_ = filter; }
  TOpenOptions Options() const { return options_; }
  void SetOptions(TOpenOptions options) { options_ = options; }
  // Shows the dialog modally; true when at least one file was chosen.
  bool Execute();
  // The chosen full paths, in the order the dialog returned them.
  const TStrings& Files() const { return files_; }

 private:
  std::string filter_;
  TOpenOptions options_ = ofHideReadOnly | ofEnableSizing;
  TStrings files_;
};

// A modal box with the text and one OK button, captioned with the
// application's title and centred on the screen. Returns at once once the
// application has been asked to end.
void ShowMessage(const std::string& text);

// The sound of a warning; Windows' value, so that it can be passed on.
inline constexpr unsigned mbIconExclamation = 0x30;
void MessageBeep(unsigned type);

}  // namespace ui
