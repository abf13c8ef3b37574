// What the application object does the same way on every back end.
#include "forms.h"

#include <stdexcept>

#include "pacconv/entry_names.h"
#include "sysutils.h"

namespace ui {

// Never destroyed: the toolkit's own globals may already be gone when
// static objects are, and the process is ending anyway.
TApplication* Application = new TApplication();

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() = default;

std::string TApplication::Title() const {
  std::string name = ExtractFileName(ParamStr(0));
  if (const size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  return name.empty() ? name : name.front() + pacconv::AsciiLower(std::string_view(name).substr(1));
}

void TApplication::FormDestroyed(TForm* form) {
  if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::Terminate() {
  terminated_ = true;
  QuitIfIdle();
}

void TApplication::Dispatch(const TNotifyEvent& handler, TObject* sender) {
  ++handlerDepth_;
  try {
    handler(sender);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(std::runtime_error("unknown exception"));
  }
  --handlerDepth_;
  if (terminated_) QuitIfIdle();
}

void TApplication::DispatchFiles(TForm* form, const TStrings& files) {
  if (form->OnDropFiles) Dispatch([&](TObject* sender) { form->OnDropFiles(sender, files); }, form);
}

void TApplication::HandOverCommandLine() {
  if (mainForm_ == nullptr || ParamCount() == 0) return;
  TStrings files;
  for (int i = 1; i <= ParamCount(); ++i) files.Add(ParamStr(i));
  DispatchFiles(mainForm_, files);
}

}  // namespace ui
