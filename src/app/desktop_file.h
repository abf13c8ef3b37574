// The window's .desktop file, which comes beside Project1 in its portable
// archive. Shipped unchanged, the file cannot name the folder it will be
// unpacked into, and not every launcher tells it (gio launch and dex do
// not), so each start of the program points the file beside it at the
// program itself: after the first start every launcher runs it, with the
// files chosen in a file manager.
#pragma once

#include <optional>
#include <string>

namespace desktop {

// The Exec value that starts `program` with the chosen files: the path
// quoted as freedesktop.org's desktop entry format asks, then %F. None for
// a path a desktop file cannot hold: one that is not UTF-8, or holds a
// control character other than tab, newline or carriage return.
std::optional<std::string> ExecValue(const std::string& program);

// The program that an Exec value, as written in the file, starts: its
// first argument with the file's escapes and quotes undone. None when the
// value is empty or its quote is not closed.
std::optional<std::string> ProgramOf(const std::string& value);

// `text` with the Exec line of its [Desktop Entry] group replaced by one
// that starts `program`, every other byte as it was. None where nothing is
// to change: that Exec names `program` already, there is no such line, or
// `program` cannot be written into a desktop file.
std::optional<std::string> PointedAt(const std::string& text, const std::string& program);

// Rewrites the desktop file `path` as PointedAt says, through a temporary
// file in its folder renamed into its place, with the file's permissions
// and owner. Leaves it as it is where that cannot be done (a read-only
// folder) and where `path` is not a regular file; `program` must be an
// absolute path. Fails in no way the caller sees: the window starts the
// same either way.
void PointAt(const std::string& path, const std::string& program);

}  // namespace desktop
