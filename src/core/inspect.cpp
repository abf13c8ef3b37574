#include "inspect.h"

#include "bitmap_png.h"
#include "byte_buffer.h"
#include "cmp_decoder.h"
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

// list --png: whether extract --png writes the bitmap as a PNG, which only
// the whole bitmap tells.
class PngNames {
 public:
  // The listed output becomes the PNG's where extract --png writes one.
  ReadStatus Name(const PacReader& reader, const EntryWalk& walk, ListedEntry& listed, std::string& error) {
    if (listed.output.kind != ContentKind::Bitmap) return ReadStatus::Ok;
    const ReadStatus status = reader.ReadEntry(walk.entry(), walk.offset(), raw_, error);
    if (status != ReadStatus::Ok) return status;
    const std::optional<CmpView> view = ViewCmpEntry(raw_.span());
    // A bitmap no stream can yield is damage, which extract finds.
    if (!view || view->header.origSize > MaxDecodedSize(view->stream.size())) return ReadStatus::Ok;
    if (!bitmap_.Resize(view->header.origSize)) {
      error = "no memory to decode the bitmap";
      return ReadStatus::OutOfMemory;
    }
    DecodeCmp(view->stream.data(), view->stream.size(), bitmap_.data(), bitmap_.size());
    const BitmapProblem problem = CheckBitmapForPng(bitmap_.span());
    if (problem.kind == BitmapProblem::Kind::OutOfMemory) {
      error = "no memory to judge the bitmap";
      return ReadStatus::OutOfMemory;
    }
    if (!problem) listed.output = EntryOutputName(walk.entry(), raw_.span(), BitmapForm::Png);
    return ReadStatus::Ok;
  }

 private:
  ByteBuffer raw_;
  ByteBuffer bitmap_;
};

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

FailureReport ListArchive(const std::string& archivePath, ListEvents& events, bool png) {
  PacReader reader;
  ReadStatus status = reader.Open(archivePath);
  if (status == ReadStatus::Ok) status = reader.ReadDirectory();
  if (status != ReadStatus::Ok) return Report(archivePath, status, reader.error());
  events.OnListed(reader.count());

  ByteBuffer head;
  PngNames pngNames;
  for (EntryWalk walk(reader); !walk.Done(); walk.Next()) {
    std::string error;
    // Stored entries are named by their directory record alone.
    status = walk.entry().IsCompressed() ? reader.ReadHead(walk.entry(), walk.offset(), kEntryHeadSize, head, error)
                                         : reader.Locate(walk.entry(), walk.offset(), error);
    ListedEntry listed;
    if (status == ReadStatus::Ok) {
      listed = Describe(walk, walk.entry().IsCompressed() ? head.span() : std::span<const uint8_t>());
      if (png) status = pngNames.Name(reader, walk, listed, error);
    }
    if (status != ReadStatus::Ok) {
      FailureReport report = Report(archivePath, status, error);
      report.atEntry = true;
      report.entryIndex = walk.index();
      report.entryName = PrintableName(walk.entry().NameBytes());
      return report;
    }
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
    if (walk.entry().IsCompressed())
      CheckStream(walk.entry(), head, [&](const std::string& what) { problem(&listed, what); });
  }
  return summary;
}

}  // namespace pac
