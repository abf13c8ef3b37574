// File-name and string routines. Paths use "/" and have no drive; strings
// are UTF-8.
#pragma once

#include <string>

namespace ui {

class TCanvas;

// 0 is the running executable's full path, 1… the command-line arguments;
// empty past the last.
std::string ParamStr(int index);
// The number of command-line arguments after the program's name.
int ParamCount();
// Makes ParamStr(0) answer `path`, so that a test can place the program's
// folder, and with it the output, where it likes. Empty restores the truth.
void OverrideExecutablePath(const std::string& path);

// What precedes the last "/"; a leading "/" (the root) is kept.
std::string ExtractFileDir(const std::string& path);
// What follows the last "/".
std::string ExtractFileName(const std::string& path);
// Replaces the last component's extension (from its last ".") with `ext`,
// or appends `ext` when that component has none.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string AnsiLowerCase(const std::string& text);
// Creates one folder; false when it could not (it may already exist).
bool CreateDir(const std::string& dir);

// Fits `path` into maxWidth pixels of the canvas's font by putting "..." in
// place of its leading folders one by one, then dropping the root, then
// the "..." as well: "/a/b/c/f" → "/.../b/c/f" → "/.../c/f" → "/.../f" →
// ".../f" → "f". The file name alone is returned even when it does not fit.
std::string MinimizeName(const std::string& path, const TCanvas* canvas, int maxWidth);

}  // namespace ui
