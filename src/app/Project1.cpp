// The program's entry. It keeps the shape of a Windows program's WinMain:
// initialise, create the one form, run the message loop, and show whatever
// escapes; it returns 0 in every case. Only where no window can be shown
// does the toolkit end it, with status 1 and the help below.
#include <exception>

#include "Unit1.h"
#include "sysutils.h"
#ifndef _WIN32
#include "desktop_file.h"
#endif

int main() {
#ifndef _WIN32
  // The .desktop file beside the program, named after it, starts it from
  // wherever its folder is, from the next start on.
  desktop::PointAt(ui::ParamStr(0) + ".desktop", ui::ParamStr(0));
#endif
  try {
    ui::Application->SetNoDisplayHelp(
        "To go on:\n"
        "  - start it in a desktop session (over SSH: ssh -X, which brings the display along);\n"
        "  - to try it without a desktop: xvfb-run ./Project1, or xvfb-run ./run in the source folder "
        "(Debian package xvfb);\n"
        "  - for the same conversion without a window: pacconv extract game.pac (writes the folder game).");
    ui::Application->Initialize();
    ui::Application->CreateForm(Form1);
    ui::Application->Run();
  } catch (const std::exception& e) {
    ui::Application->ShowException(e);
  }
  return 0;
}
