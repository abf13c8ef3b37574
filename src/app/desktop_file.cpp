#include "desktop_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sysutils.h"

namespace desktop {

namespace {

// The length of the UTF-8 sequence that starts with `lead`; 0 where no
// sequence starts.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 0;
}

// Well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF, which a desktop file may not hold.
bool IsUtf8(const std::string& s) {
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t length = SequenceLength(lead);
    if (length == 0 || i + length > s.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// The escapes of a string value: \s, \n, \t, \r and \\. Any other
// backslash is kept for the quoting rule that comes after.
std::string UnescapeString(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += next;
    }
  }
  return out;
}

std::string UndoPercents(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

struct Line {
  size_t start;
  size_t end;  // before the line feed and a carriage return ahead of it
};

std::vector<Line> LinesOf(const std::string& text) {
  std::vector<Line> lines;
  for (size_t start = 0; start < text.size();) {
    size_t next = text.find('\n', start);
    if (next == std::string::npos) next = text.size();
    size_t end = next;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back({start, end});
    start = next + 1;
  }
  return lines;
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") + 1 - first);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A desktop file is a few hundred bytes; anything far larger is not ours.
constexpr off_t kLargestFile = 1 << 20;

std::optional<std::string> ReadRegularFile(const std::string& path, struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kLargestFile) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    if (n == 0) {
      ::close(fd);
      return text;
    }
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ExecValue(const std::string& program) {
  if (!IsUtf8(program)) return std::nullopt;
  // Inside the quotes ", `, $ and \ take a backslash; the string escapes
  // are undone before the quoting, so each of those backslashes is
  // written twice. A % is doubled, or it would start a field code.
  std::string quoted = "\"";
  for (const char c : program) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\': quoted += "\\\\\\\\"; break;
      case '%': quoted += "%%"; break;
      case '\t': quoted += "\\t"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        quoted += c;
    }
  }
  return quoted + "\" %F";
}

std::optional<std::string> ProgramOf(const std::string& value) {
  const std::string s = UnescapeString(Trimmed(value));
  if (s.empty()) return std::nullopt;
  if (s[0] != '"') return UndoPercents(s.substr(0, s.find_first_of(" \t")));
  std::string program;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') return UndoPercents(program);
    if (s[i] == '\\' && i + 1 < s.size() && std::string_view("\"`$\\").find(s[i + 1]) != std::string_view::npos) ++i;
    program += s[i];
  }
  return std::nullopt;
}

std::optional<std::string> PointedAt(const std::string& text, const std::string& program) {
  bool inEntry = false;
  for (const Line& line : LinesOf(text)) {
    const std::string content = text.substr(line.start, line.end - line.start);
    if (content.starts_with('[')) {
      inEntry = content == "[Desktop Entry]";
      continue;
    }
    const size_t equals = content.find('=');
    if (!inEntry || equals == std::string::npos || Trimmed(content.substr(0, equals)) != "Exec") continue;
    if (ProgramOf(content.substr(equals + 1)) == program) return std::nullopt;
    const std::optional<std::string> exec = ExecValue(program);
    if (!exec) return std::nullopt;
    return text.substr(0, line.start) + "Exec=" + *exec + text.substr(line.end);
  }
  return std::nullopt;
}

void PointAt(const std::string& path, const std::string& program) {
  if (!program.starts_with('/')) return;
  struct stat info {};
  const std::optional<std::string> text = ReadRegularFile(path, info);
  if (!text) return;
  const std::optional<std::string> pointed = PointedAt(*text, program);
  if (!pointed) return;

  // Hidden and without the .desktop ending, so that no launcher lists it
  // while it is written.
  std::string temporary = ui::ExtractFileDir(path) + "/." + ui::ExtractFileName(path) + "-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  const bool written = WriteAll(fd, *pointed) && ::fchown(fd, info.st_uid, info.st_gid) == 0 &&
                       ::fchmod(fd, info.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace desktop
