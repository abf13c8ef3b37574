// The program's entry. It keeps the shape of a Windows program's WinMain:
// initialise, create the one form, run the message loop, and show whatever
// escapes; it returns 0 in every case.
#include <exception>

#include "Unit1.h"

int main() {
  try {
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
  } catch (const std::exception& e) {
    ui::Application->ShowException(e);
  }
  return 0;
}
