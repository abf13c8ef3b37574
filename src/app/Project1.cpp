// The program's entry. It keeps the shape of a Windows program's WinMain:
// initialise, create the one form, run the message loop, and show whatever
// escapes; it returns 0 in every case.
#include <csignal>
#include <exception>

#include "Unit1.h"

int main() {
  // A file-size limit must show up as a write error with its message box,
  // not kill the program half-way through a file.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
  } catch (const std::exception& e) {
    ui::Application->ShowException(e);
  }
  return 0;
}
