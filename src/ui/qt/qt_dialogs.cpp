#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QShortcut>

#include "../dialogs.h"
#include "../forms.h"
#include "backend.h"

namespace ui {

namespace {

std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Qt matches name filters case-sensitively on Linux; each letter becomes a
// bracket of both cases so that Game.Pac also finds GAME.PAC. "*.*" means
// every file, as it does on Windows, not only names with a dot.
QString CaseFreePattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  QString out;
  for (const QChar c : Q(pattern)) {
    if (c.toLower() != c.toUpper())
      out += QString("[%1%2]").arg(c.toUpper(), c.toLower());
    else
      out += c;
  }
  return out;
}

// The description is shown as written; the translated patterns follow it
// in the form Qt parses and are hidden from view.
QStringList ToQtFilters(const std::string& filter) {
  QStringList filters;
  const std::vector<std::string> parts = Split(filter, '|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const std::string& p : Split(parts[i + 1], ';'))
      if (!p.empty()) patterns << CaseFreePattern(p);
    filters << Q(parts[i]) + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

QWidget* DialogParent() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  TForm* main = Application->MainForm();
  return main != nullptr ? main->impl()->window.data() : nullptr;
}

}  // namespace

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenDialog::Execute() {
  files_.Clear();
  QFileDialog dialog(DialogParent());
  // The toolkit's own dialog behaves the same on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  if (options_ & ofFileMustExist)
    dialog.setFileMode(options_ & ofAllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  else
    dialog.setFileMode(QFileDialog::AnyFile);
  if (!(options_ & ofEnableSizing)) dialog.setSizeGripEnabled(false);
  const QStringList filters = ToQtFilters(filter_);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  for (const QString& path : dialog.selectedFiles()) files_.Add(QFile::encodeName(path).toStdString());
  return files_.Count() > 0;
}

void ShowMessage(const std::string& text) {
  if (Application->Terminated()) return;
  QMessageBox box(QMessageBox::NoIcon, Q(Application->Title()), Q(text), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  // As on Windows, Ctrl+C copies what the box says; Qt does that only there.
  QShortcut copy(QKeySequence::Copy, &box);
  QObject::connect(&copy, &QShortcut::activated, [&text] { QGuiApplication::clipboard()->setText(Q(text)); });
  box.exec();
}

void MessageBeep(unsigned type) {
  (void)type;
  QApplication::beep();
}

}  // namespace ui
