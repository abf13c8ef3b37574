// File-name and string routines. Strings are UTF-8 on every system. Paths
// follow the system the program runs on: on Windows "\" (and "/") separate
// folders and "C:" names a drive; elsewhere "/" alone separates them.
#pragma once

#include <string>

namespace ui {

class TCanvas;

#ifdef _WIN32
inline constexpr char PathDelim[] = "\\";
inline constexpr char DriveDelim[] = ":";
#else
inline constexpr char PathDelim[] = "/";
inline constexpr char DriveDelim[] = "";
#endif

// 0 is the running executable's full path, 1… the command-line arguments;
// empty past the last.
std::string ParamStr(int index);
// The number of command-line arguments after the program's name.
int ParamCount();
// Makes ParamStr(0) answer `path`, so that a test can place the program's
// folder, and with it the output, where it likes. Empty restores the truth.
void OverrideExecutablePath(const std::string& path);

// What precedes the last separator (a folder separator or the drive's ":").
// The separator itself is kept where dropping it would change the folder
// meant: a ":", a separator that is the first character, or one directly
// after ":" or another separator ("/", "C:\", "\\").
std::string ExtractFileDir(const std::string& path);
// What follows the last separator.
std::string ExtractFileName(const std::string& path);
// Replaces the last component's extension (from its last ".") with `ext`,
// or appends `ext` when that component has none.
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// `path` without one trailing separator: "C:\" gives "C:", "/" gives "".
std::string ExcludeTrailingPathDelimiter(const std::string& path);
std::string AnsiLowerCase(const std::string& text);
// Creates one folder; false when it could not (it may already exist).
bool CreateDir(const std::string& dir);

// Fits `path` into maxWidth pixels of the canvas's font by putting "..." in
// place of its leading folders one by one, then dropping the root, then
// the "..." as well: "/a/b/c/f" → "/.../b/c/f" → "/.../c/f" → "/.../f" →
// ".../f" → "f", and "C:\a\b\f" → "C:\...\b\f" → "C:\...\f" → "...\f" →
// "f". The file name alone is returned even when it does not fit.
std::string MinimizeName(const std::string& path, const TCanvas* canvas, int maxWidth);

}  // namespace ui
