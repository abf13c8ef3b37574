#include <cstdio>
#include <string>

#include "commands.h"
#include "inspect.h"
#include "report.h"

namespace pacconv {

namespace {

// A JSON string; bytes that are not UTF-8 (a file name may hold any) become
// U+FFFD, so the output is always valid JSON.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const auto [n, cp] = DecodeUtf8(s);
    if (n == 0) {
      out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
      out += escaped;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out + "\"";
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (const char b : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<uint8_t>(b));
    out += pair;
  }
  return out;
}

class TextList : public pac::ListEvents {
 public:
  void OnListed(uint32_t count) override {
    std::printf("%u entries\n", count);
    std::printf("%6s  %-6s  %10s  %10s  %-18s  %s\n", "index", "method", "size", "decoded", "name", "output");
  }
  void OnEntry(const pac::ListedEntry& e) override {
    const std::string decoded = e.decodedSize ? std::to_string(*e.decodedSize) : "-";
    const std::string output = e.output.usable() ? Shown(e.output.name) : "(unusable name)";
    std::printf("%6u  %-6s  %10u  %10s  %-18s  %s\n", e.index, e.entry.IsCompressed() ? "CMP1" : "stored",
                e.entry.size, decoded.c_str(), Shown(e.name).c_str(), output.c_str());
  }
};

class JsonList : public pac::ListEvents {
 public:
  explicit JsonList(const std::string& archive) : archive_(archive) {}
  void OnListed(uint32_t count) override {
    listed_ = true;
    std::printf("{\"archive\": %s, \"count\": %u, \"entries\": [", JsonString(archive_).c_str(), count);
  }
  void OnEntry(const pac::ListedEntry& e) override {
    const std::string name = e.nameDecodes ? JsonString(e.name) : "null";
    const std::string output = e.output.usable() ? JsonString(e.output.name) : "null";
    std::printf("%s\n  {\"index\": %u, \"name\": %s, \"name_bytes\": \"%s\", \"method\": \"%s\", \"size\": %u, "
                "\"decoded_size\": %s, \"output\": %s}",
                rows_ == 0 ? "" : ",", e.index, name.c_str(), Hex(e.entry.NameBytes()).c_str(),
                e.entry.IsCompressed() ? "CMP1" : "stored", e.entry.size,
                e.decodedSize ? std::to_string(*e.decodedSize).c_str() : "null", output.c_str());
    ++rows_;
  }
  // Nothing when the archive could not be listed at all: the error line
  // on stderr says why.
  void Finish(const pac::FailureReport& report) {
    if (!listed_) return;
    std::printf("%s]", rows_ == 0 ? "" : "\n");
    if (report.failure != pac::Failure::None) std::printf(", \"error\": %s", JsonString(pac::Describe(report)).c_str());
    std::printf("}\n");
  }

 private:
  const std::string& archive_;
  unsigned rows_ = 0;
  bool listed_ = false;
};

}  // namespace

int RunList(const std::string& archive, bool json) {
  TextList text;
  JsonList jsonList(archive);
  pac::ListEvents& events = json ? static_cast<pac::ListEvents&>(jsonList) : text;
  const pac::FailureReport report = pac::ListArchive(archive, events);
  if (json) jsonList.Finish(report);
  if (!StdoutWritten()) return kExitFatal;
  return report.failure == pac::Failure::None ? kExitOk : Report(report);
}

}  // namespace pacconv
