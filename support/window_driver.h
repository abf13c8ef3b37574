// Answers the real modal dialogs of the window from inside the test
// process, the way a person would: it types paths into the file dialog's
// name field, or cancels it, and presses OK on message boxes. It also runs
// a probe whenever the window pumps its messages, so that a test can press
// Stop or close the window at a chosen moment of a batch.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QTimer;
class QWidget;

class ModalAnswerer {
 public:
  ModalAnswerer();
  ~ModalAnswerer();

  // The next file dialog gets these full paths; an empty list cancels it.
  void ChooseFiles(std::vector<std::string> paths);
  // Message boxes are answered with OK; their texts are kept in order and,
  // when a log file is set, appended to it at once (a child process may
  // exit right after the box).
  const std::vector<std::string>& Messages() const { return messages_; }
  void SetLogFile(const std::string& path) { logFile_ = path; }
  int UnexpectedDialogs() const { return unexpected_; }

  // Sees each file dialog as it opens, before it is answered.
  void SetDialogInspector(std::function<void(QWidget*)> inspect) { inspect_ = std::move(inspect); }

  // Runs on every pass of the event loop, also inside ProcessMessages.
  void SetProbe(std::function<void()> probe) { probe_ = std::move(probe); }

 private:
  void Tick();

  std::unique_ptr<QTimer> timer_;
  std::vector<std::vector<std::string>> choices_;
  std::vector<std::string> messages_;
  std::string logFile_;
  std::function<void()> probe_;
  std::function<void(QWidget*)> inspect_;
  int unexpected_ = 0;
};

// The widget of a form or control, looked up by its component name.
QWidget* FindWidget(const std::string& name);
// Presses the button the way a mouse click would.
void ClickButton(const std::string& name);
// Drags these files onto the widget and drops them, as a file manager does.
void DropFiles(const std::string& name, const std::vector<std::string>& paths);
