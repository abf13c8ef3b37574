// The form (a top-level window with a fixed client area) and the
// application object that owns the forms and runs the message loop.
#pragma once

#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "classes.h"
#include "controls.h"

namespace ui {

enum TPosition { poDesigned, poDesktopCenter };
enum TFormBorderStyle { bsSizeable, bsSingle };
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize };
using TBorderIcons = std::set<TBorderIcon>;

class TForm : public TComponent {
 public:
  struct Impl;
  explicit TForm(TComponent* owner);
  ~TForm() override;

  void SetName(const std::string& name) override;
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& caption);
  // The stored place on the desktop, used when Position is poDesigned.
  void SetLeft(int left);
  void SetTop(int top);
  void SetClientSize(int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;
  void SetPosition(TPosition position) { position_ = position; }
  void SetBorderStyle(TFormBorderStyle style);
  void SetBorderIcons(const TBorderIcons& icons);
  void SetColor(TColor color);
  // Controls without a font of their own follow this one.
  void SetFont(const TFont& font);
  TFont Font() const { return font_; }
  // The icon compiled into the program under this name: a Qt resource
  // ":/name", or an ICON resource of the executable on Windows.
  void SetIconResource(const std::string& name);

  // Runs once the derived form's constructor has completed.
  TNotifyEvent OnCreate;
  // Files handed to the window: dropped onto it, or, for the main form,
  // named on the program's command line (what a file manager's "Open with"
  // and a drop onto the program file do), once the form is first shown.
  TFilesEvent OnDropFiles;
  // The user's session is ending (a logoff, a shutdown, a restart for an
  // update): the handler stops what runs, and the form is then closed as
  // by Close. Only Windows tells a window so; on Qt it never runs.
  TNotifyEvent OnEndSession;

  void Show();
  // While an event handler runs, closing only asks the application to end
  // once the handler returns; the window stays.
  void Close();
  bool Visible() const;

  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  std::string caption_;
  TPosition position_ = poDesigned;
  TFont font_;
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Starts the toolkit; arguments come from the process's command line.
  // Where no window can be shown (no display, or one that cannot be
  // reached), it says so on stderr, followed by the text given to
  // SetNoDisplayHelp, and ends the process with status 1.
  void Initialize();
  // What the user can do instead when there is no display.
  void SetNoDisplayHelp(const std::string& text) { noDisplayHelp_ = text; }
  // Constructs a T owned by the application, stores it in `reference`, then
  // runs its OnCreate. The first form created is the main form.
  template <class T>
  void CreateForm(T*& reference) {
    reference = new T(this);
    if (mainForm_ == nullptr) mainForm_ = reference;
    if (reference->OnCreate) Dispatch(reference->OnCreate, reference);
  }
  // Shows the main form and runs the message loop until it is closed.
  void Run();
  // Handles the events that are waiting, then returns.
  void ProcessMessages();
  void ShowException(const std::exception& e);

  // The executable's file name, cut at its first ".", with every letter
  // after the first in lower case: Project1 for C:\Tools\PROJECT1.EXE.
  std::string Title() const;
  TForm* MainForm() const { return mainForm_; }
  // Asks the application to end once no event handler is running.
  void Terminate();
  bool Terminated() const { return terminated_; }
  bool InEventHandler() const { return handlerDepth_ > 0; }

  // Runs a handler as the message loop would: an exception it throws is
  // shown in an error box and the loop goes on.
  void Dispatch(const TNotifyEvent& handler, TObject* sender);
  // Hands `files` to the form's OnDropFiles the same way.
  void DispatchFiles(TForm* form, const TStrings& files);
  // The files named on the command line, for the main form once it is shown.
  void HandOverCommandLine();
  void FormDestroyed(TForm* form);

 private:
  void QuitIfIdle();

  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  int handlerDepth_ = 0;
  std::string noDisplayHelp_;
};

extern TApplication* Application;

}  // namespace ui
