#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../forms.h"
#include "../sysutils.h"
#include "backend.h"
#include "pacconv/failures.h"
#include "pacconv/os.h"

namespace ui {

namespace {

// The form's client area is the whole widget: with a window manager the
// frame is drawn around it, and without one there is none.
class FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm* form) : QWidget(nullptr, Qt::Window), form_(form) { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!LocalFiles(event->mimeData()).empty()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    const std::vector<std::string> paths = LocalFiles(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    TStrings files;
    for (const std::string& path : paths) files.Add(path);
    Application->DispatchFiles(form_, files);
  }

  void closeEvent(QCloseEvent* event) override {
    if (Application->InEventHandler()) {
      event->ignore();
      Application->Terminate();
      return;
    }
    event->accept();
    Application->Terminate();
  }

 private:
  static std::vector<std::string> LocalFiles(const QMimeData* mime) {
    std::vector<std::string> paths;
    if (mime == nullptr) return paths;
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return paths;
  }

  TForm* form_;
};

// The Windows faces that forms ask for, and the free faces that look like
// them. fontconfig maps none of these names by itself.
void InstallFontSubstitutes() {
  const QStringList pGothic{"IPAPGothic", "IPA Pゴシック", "VL PGothic", "Noto Sans CJK JP"};
  const QStringList gothic{"IPAGothic", "IPAゴシック", "VL Gothic", "Noto Sans Mono CJK JP"};
  QFont::insertSubstitutions("ＭＳ Ｐゴシック", pGothic);
  QFont::insertSubstitutions("MS PGothic", pGothic);
  QFont::insertSubstitutions("ＭＳ ゴシック", gothic);
  QFont::insertSubstitutions("MS Gothic", gothic);
}

// Without a display Qt ends the program with qFatal: an abort, a core dump
// and a message about platform plugins that does not say what is missing.
// A session without a desktop (SSH, a container) is recognised before Qt
// starts. A platform chosen on purpose (QT_QPA_PLATFORM or -platform, such
// as the tests' offscreen) is left to Qt; when it fails, or a display that
// is set cannot be reached, Qt's fatal error ends the program the same way.
bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool PlatformChosen(const std::vector<std::string>& args) {
  return EnvSet("QT_QPA_PLATFORM") || std::any_of(args.begin(), args.end(), [](const std::string& a) {
           return a == "-platform" || a == "--platform";
         });
}

std::string DisplaySettings() {
  std::string settings;
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"})
    if (EnvSet(name)) settings += (settings.empty() ? "" : ", ") + std::string(name) + "=" + std::getenv(name);
  return settings.empty() ? "none set" : settings;
}

[[noreturn]] void EndWithoutWindow(const std::string& title, const std::string& reason, const std::string& help) {
  std::string text = title + ": " + reason + "\n";
  if (!help.empty()) text += help + (help.back() == '\n' ? "" : "\n");
  std::fputs(text.c_str(), stderr);
  std::fflush(nullptr);
  // Called from inside Qt's start too, where nothing can be wound down.
  std::_Exit(1);
}

struct QtStart {
  std::string title;
  std::string help;
  QtMessageHandler previous = nullptr;
};

QtStart& Starting() {
  static QtStart start;
  return start;
}

// Qt's warnings before its fatal error name the cause ("could not connect
// to display"); the fatal text itself only suggests reinstalling.
void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QtStart& start = Starting();
  if (type == QtFatalMsg)
    EndWithoutWindow(start.title,
                     "the window cannot be shown: Qt found no display it could use (" + DisplaySettings() +
                         "); its reason is on the lines above.",
                     start.help);
  if (start.previous != nullptr)
    start.previous(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Never destroyed, like the application object: tearing Qt down from a
// static destructor, after its own globals are gone, crashes exit().
QApplication*& QtApp() {
  static QApplication* app = nullptr;
  return app;
}

// A stop signal drops the entry being written (the conversion sees it
// between pieces) and then ends the program the next time the message loop
// runs, in a batch or idle, with the status that tells the signal.
void WatchStopSignals() {
  auto* timer = new QTimer(QtApp());
  QObject::connect(timer, &QTimer::timeout, [] {
    if (pacconv::os::StopRequested()) std::exit(pacconv::ExitStatusForStop());
  });
  timer->start(50);
}

// Qt's own texts, the open dialog's title and buttons among them, in the
// user's language, so that under a Japanese locale the dialog reads as the
// window does. Qt takes the language from the environment (LC_ALL,
// LC_MESSAGES, LANG, LANGUAGE); without a translation for it the texts stay
// English.
void InstallQtTranslations() {
  auto* translator = new QTranslator(QtApp());
  if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}

}  // namespace

// ---- TForm

TForm::TForm(TComponent* owner) : TComponent(owner), impl_(std::make_unique<Impl>()) {
  impl_->window = new FormWindow(this);
}

TForm::~TForm() {
  Application->FormDestroyed(this);
  // The controls delete their widgets, which the window would otherwise
  // delete a second time.
  DestroyComponents();
  delete impl_->window.data();
}

void TForm::SetName(const std::string& name) {
  TComponent::SetName(name);
  impl_->window->setObjectName(Q(name));
}

void TForm::SetCaption(const std::string& caption) {
  caption_ = caption;
  impl_->window->setWindowTitle(Q(caption));
}

void TForm::SetLeft(int left) { impl_->window->move(left, impl_->window->y()); }
void TForm::SetTop(int top) { impl_->window->move(impl_->window->x(), top); }

void TForm::SetClientSize(int width, int height) {
  QWidget* w = impl_->window;
  if (w->minimumSize() == w->maximumSize())
    w->setFixedSize(width, height);
  else
    w->resize(width, height);
}

int TForm::ClientWidth() const { return impl_->window->width(); }
int TForm::ClientHeight() const { return impl_->window->height(); }

void TForm::SetBorderStyle(TFormBorderStyle style) {
  QWidget* w = impl_->window;
  if (style == bsSingle)
    w->setFixedSize(w->size());
  else {
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

void TForm::SetBorderIcons(const TBorderIcons& icons) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (icons.contains(biSystemMenu)) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (icons.contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
  if (icons.contains(biMaximize)) flags |= Qt::WindowMaximizeButtonHint;
  impl_->window->setWindowFlags(flags);
}

void TForm::SetColor(TColor color) {
  QWidget* w = impl_->window;
  QPalette palette = w->palette();
  const QColor c = color == clBtnFace ? palette.color(QPalette::Button) : palette.color(QPalette::WindowText);
  palette.setColor(QPalette::Window, c);
  w->setPalette(palette);
  w->setAutoFillBackground(true);
}

void TForm::SetFont(const TFont& font) {
  font_ = font;
  impl_->window->setFont(ToQFont(font));
}

void TForm::SetIconResource(const std::string& name) { impl_->window->setWindowIcon(QIcon(":/" + Q(name))); }

void TForm::Show() {
  QWidget* w = impl_->window;
  std::vector<QWidget*> tabbed;
  for (QWidget* child : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child->property("uiTabOrder").isValid() && child->focusPolicy() != Qt::NoFocus) tabbed.push_back(child);
  std::stable_sort(tabbed.begin(), tabbed.end(), [](QWidget* a, QWidget* b) {
    return a->property("uiTabOrder").toInt() < b->property("uiTabOrder").toInt();
  });
  for (size_t i = 1; i < tabbed.size(); ++i) QWidget::setTabOrder(tabbed[i - 1], tabbed[i]);

  if (position_ == poDesktopCenter) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      w->move(area.x() + (area.width() - w->width()) / 2, area.y() + (area.height() - w->height()) / 2);
    }
  }
  w->show();
  for (QWidget* first : tabbed)
    if (first->isEnabled()) {
      first->setFocus();
      break;
    }
}

void TForm::Close() { impl_->window->close(); }

bool TForm::Visible() const { return impl_->window->isVisible(); }

// ---- TApplication

void TApplication::Initialize() {
  if (QtApp()) return;
  // A file-size limit must show up as a failed write with its message box,
  // not kill the program half-way through a file; SIGTERM and SIGHUP end it
  // as soon as no file is half-written.
  pacconv::os::CatchStopSignals();
  static std::vector<std::string> args;
  static std::vector<char*> argv;
  static int argc = 0;
  for (int i = 0; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  argc = static_cast<int>(args.size());
  if (!PlatformChosen(args) && !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY"))
    EndWithoutWindow(Title(),
                     "there is no display to show the window on: neither DISPLAY nor WAYLAND_DISPLAY is set, as in a "
                     "login over SSH or in a container.",
                     noDisplayHelp_);
  Starting() = {Title(), noDisplayHelp_, qInstallMessageHandler(OnStartMessage)};
  QtApp() = new QApplication(argc, argv.data());
  qInstallMessageHandler(Starting().previous);
  QApplication::setQuitOnLastWindowClosed(false);
  WatchStopSignals();
  QApplication::setApplicationName(Q(Title()));
  InstallQtTranslations();
  InstallFontSubstitutes();
}

void TApplication::Run() {
  if (mainForm_ == nullptr || terminated_) return;
  mainForm_->Show();
  // The batch of the command line starts from the loop, as a press would.
  QTimer::singleShot(0, [this] { HandOverCommandLine(); });
  if (!terminated_) QApplication::exec();
}

void TApplication::ProcessMessages() {
  // A conversion that a stop signal cut short comes back here first.
  if (pacconv::os::StopRequested()) std::exit(pacconv::ExitStatusForStop());
  QCoreApplication::processEvents();
}

void TApplication::ShowException(const std::exception& e) {
  if (!QtApp()) return;
  QMessageBox box(QMessageBox::Critical, Q(Title()), Q(e.what()), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TApplication::QuitIfIdle() {
  if (handlerDepth_ > 0) return;
  if (mainForm_ != nullptr) mainForm_->impl()->window->hide();
  QCoreApplication::exit(0);
}

}  // namespace ui
