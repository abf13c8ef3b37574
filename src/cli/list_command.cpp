#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "commands.h"
#include "entry_names.h"
#include "pac_format.h"
#include "pac_reader.h"
#include "report.h"

namespace pacconv {

namespace {

struct ListRow {
  uint32_t index;
  std::string name;
  bool compressed;
  uint32_t size;
  std::optional<uint32_t> decodedSize;
  pac::OutputName output;
};

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

void PrintText(uint32_t count, const std::vector<ListRow>& rows) {
  std::printf("%u entries\n", count);
  std::printf("%6s  %-6s  %10s  %10s  %-18s  %s\n", "index", "method", "size", "decoded", "name", "output");
  for (const ListRow& r : rows) {
    const std::string decoded = r.decodedSize ? std::to_string(*r.decodedSize) : "-";
    std::printf("%6u  %-6s  %10u  %10s  %-18s  %s\n", r.index, r.compressed ? "CMP1" : "stored", r.size,
                decoded.c_str(), r.name.c_str(), r.output.usable ? r.output.name.c_str() : "(unusable name)");
  }
}

void PrintJson(const std::string& archive, uint32_t count, const std::vector<ListRow>& rows, const std::string& error) {
  std::printf("{\"archive\": %s, \"count\": %u, \"entries\": [", JsonString(archive).c_str(), count);
  for (size_t i = 0; i < rows.size(); ++i) {
    const ListRow& r = rows[i];
    std::printf(
        "%s\n  {\"index\": %u, \"name\": %s, \"method\": \"%s\", \"size\": %u, \"decoded_size\": %s, "
        "\"output\": %s}",
        i == 0 ? "" : ",", r.index, JsonString(r.name).c_str(), r.compressed ? "CMP1" : "stored", r.size,
        r.decodedSize ? std::to_string(*r.decodedSize).c_str() : "null",
        r.output.usable ? JsonString(r.output.name).c_str() : "null");
  }
  std::printf("%s]", rows.empty() ? "" : "\n");
  if (!error.empty()) std::printf(", \"error\": %s", JsonString(error).c_str());
  std::printf("}\n");
}

}  // namespace

int RunList(const std::string& archive, bool json) {
  pac::PacReader reader;
  pac::ReadStatus status = reader.Open(archive);
  if (status == pac::ReadStatus::Ok) status = reader.ReadDirectory();
  if (status != pac::ReadStatus::Ok && status != pac::ReadStatus::Damaged) {
    PrintError(archive, status == pac::ReadStatus::NotPac ? "not a PAC1 archive" : reader.error());
    return status == pac::ReadStatus::OutOfMemory ? kExitFatal : kExitNotConverted;
  }

  std::vector<ListRow> rows;
  std::string error;
  if (status == pac::ReadStatus::Damaged) error = "damaged archive: " + reader.error();
  pac::ByteBuffer head;
  for (uint32_t i = 0; error.empty() && i < reader.header().count; ++i) {
    const pac::PacEntry entry = reader.entry(i);
    const std::string name = pac::PrintableName(entry.NameBytes());
    if (reader.ReadEntryHead(entry, pac::kEntryHeadSize, head) != pac::ReadStatus::Ok) {
      error = "damaged archive: entry " + std::to_string(i) + " (" + name + "): " + reader.error();
      break;
    }
    std::optional<uint32_t> decodedSize;
    if (entry.IsCompressed()) {
      const auto view = pac::ViewCmpEntry(head.span());
      decodedSize = view ? view->header.origSize : 0;
    }
    rows.push_back({i, name, entry.IsCompressed(), entry.size, decodedSize, pac::EntryOutputName(entry, head.span())});
  }

  if (json)
    PrintJson(archive, reader.header().count, rows, error);
  else
    PrintText(reader.header().count, rows);
  if (error.empty()) return kExitOk;
  PrintError(archive, error);
  return kExitNotConverted;
}

}  // namespace pacconv
