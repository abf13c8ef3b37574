#include "inspect.h"

#include "byte_buffer.h"
#include "cmp_scan.h"
#include "pac_reader.h"

namespace pac {

namespace {

FailureReport Report(const std::string& where, ReadStatus status, std::string detail) {
  FailureReport report;
  report.where = where;
  report.failure = FailureOf(status);
  report.detail = std::move(detail);
  return report;
}

ListedEntry Describe(const EntryWalk& walk, std::span<const uint8_t> head) {
  ListedEntry listed;
  listed.index = walk.index();
  listed.entry = walk.entry();
  std::string decoded;
  listed.nameDecodes = Cp932ToUtf8(listed.entry.NameBytes(), decoded) == Decoded::Ok;
  listed.name = listed.nameDecodes ? decoded : PrintableName(listed.entry.NameBytes());
  if (listed.entry.IsCompressed()) {
    const auto view = ViewCmpEntry(head);
    listed.decodedSize = view ? view->header.origSize : 0;
  }
  listed.output = EntryOutputName(listed.entry, head);
  return listed;
}

// The problems of a CMP1 entry's stream, read whole.
template <typename Problem>
void CheckStream(const PacEntry& entry, std::span<const uint8_t> bytes, Problem problem) {
  const auto view = ViewCmpEntry(bytes);
  if (!view) {
    problem("CMP1 entry of " + std::to_string(entry.size) + " bytes, too short for its 12-byte head");
    return;
  }
  const uint64_t origSize = view->header.origSize;
  const uint64_t packedSize = view->stream.size();
  if (view->header.packedSize > packedSize)
    problem("packedSize " + std::to_string(view->header.packedSize) + " goes beyond the entry, which holds " +
            std::to_string(packedSize) + " stream bytes");
  if (origSize > MaxDecodedSize(packedSize)) {
    problem(ImpossibleOrigSize(origSize, packedSize));
    return;
  }
  const CmpScan scan = ScanCmp(view->stream.data(), view->stream.size(), origSize);
  if (scan.EndsEarly(origSize))
    problem("the stream ends after " + std::to_string(scan.produced) + " of " + std::to_string(origSize) +
            " bytes (extract fills the rest with zeros)");
  if (scan.GoesOn()) {
    std::string what = "the stream goes on after origSize " + std::to_string(origSize) + " is reached:";
    if (scan.unusedBytes > 0) what += " " + std::to_string(scan.unusedBytes) + " bytes unused";
    if (scan.overshoot > 0)
      what += std::string(scan.unusedBytes > 0 ? "," : "") + " its last match runs " + std::to_string(scan.overshoot) +
              " bytes past";
    problem(what);
  }
}

}  // namespace

FailureReport ListArchive(const std::string& archivePath, ListEvents& events) {
  PacReader reader;
  ReadStatus status = reader.Open(archivePath);
  if (status == ReadStatus::Ok) status = reader.ReadDirectory();
  if (status != ReadStatus::Ok) return Report(archivePath, status, reader.error());
  events.OnListed(reader.count());

  ByteBuffer head;
  CaseCollisions collisions;
  for (EntryWalk walk(reader); !walk.Done(); walk.Next()) {
    std::string error;
    // Stored entries are named by their directory record alone.
    status = walk.entry().IsCompressed() ? reader.ReadHead(walk.entry(), walk.offset(), kEntryHeadSize, head, error)
                                         : reader.Locate(walk.entry(), walk.offset(), error);
    if (status != ReadStatus::Ok) {
      FailureReport report = Report(archivePath, status, error);
      report.atEntry = true;
      report.entryIndex = walk.index();
      report.entryName = PrintableName(walk.entry().NameBytes());
      return report;
    }
    ListedEntry listed = Describe(walk, walk.entry().IsCompressed() ? head.span() : std::span<const uint8_t>());
    if (listed.output.usable()) listed.sameIgnoringCase = collisions.Add(listed.index, listed.output.name);
    events.OnEntry(listed);
  }
  return {};
}

CheckSummary CheckArchive(const std::string& archivePath, CheckEvents& events) {
  CheckSummary summary;
  auto problem = [&](const ListedEntry* entry, const std::string& what) {
    ++summary.problems;
    events.OnProblem(entry, what);
  };
  PacReader reader;
  ReadStatus status = reader.Open(archivePath);
  if (status == ReadStatus::Ok) status = reader.ReadDirectory();
  switch (status) {
    case ReadStatus::Ok: break;
    case ReadStatus::NotPac: problem(nullptr, "not a PAC1 archive"); return summary;
    case ReadStatus::CannotOpen: problem(nullptr, "cannot open: " + reader.error()); return summary;
    case ReadStatus::Damaged: problem(nullptr, "damaged header or directory: " + reader.error()); return summary;
    case ReadStatus::OutOfMemory: summary.outOfMemory = Report(archivePath, status, reader.error()); return summary;
  }
  summary.opened = true;
  summary.count = reader.count();

  ByteBuffer bytes;
  CaseCollisions collisions;
  for (EntryWalk walk(reader); !walk.Done(); walk.Next()) {
    std::string error;
    // CMP1 entries are read whole to walk their stream; a stored entry
    // needs nothing but to lie inside the file.
    status = walk.entry().IsCompressed() ? reader.ReadEntry(walk.entry(), walk.offset(), bytes, error)
                                         : reader.Locate(walk.entry(), walk.offset(), error);
    const std::span<const uint8_t> head = walk.entry().IsCompressed() ? bytes.span() : std::span<const uint8_t>();
    const ListedEntry listed = Describe(walk, status == ReadStatus::Ok ? head : std::span<const uint8_t>());
    if (status == ReadStatus::OutOfMemory) {
      summary.outOfMemory = Report(archivePath, status, error);
      summary.outOfMemory.atEntry = true;
      summary.outOfMemory.entryIndex = walk.index();
      summary.outOfMemory.entryName = listed.name;
      return summary;
    }
    if (status != ReadStatus::Ok) {
      problem(&listed, "runs past the end of the file: " + error);
      if (const uint32_t after = reader.count() - walk.index() - 1; after > 0)
        problem(&listed, "the " + std::to_string(after) + " entries after it cannot be located");
      break;
    }
    if (listed.output.noResources) {
      summary.outOfMemory = Report(archivePath, ReadStatus::OutOfMemory, "no memory to decode the entry's name");
      return summary;
    }
    if (!listed.output.usable()) problem(&listed, listed.output.problem);
    if (const auto earlier = listed.output.usable() ? collisions.Add(listed.index, listed.output.name) : std::nullopt) {
      ++summary.notes;
      events.OnNote(listed, CaseNote(listed.output.name, earlier->index, earlier->name));
    }
    if (walk.entry().IsCompressed())
      CheckStream(walk.entry(), head, [&](const std::string& what) { problem(&listed, what); });
  }
  return summary;
}

}  // namespace pac
