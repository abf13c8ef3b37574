#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "byte_buffer.h"
#include "cmp_decoder.h"
#include "cmp_encoder.h"
#include "commands.h"
#include "entry_names.h"
#include "pac_reader.h"
#include "pac_writer.h"
#include "pack_support.h"
#include "report.h"

namespace pacconv {

namespace {

int StatusForRead(pac::ReadStatus status) {
  return status == pac::ReadStatus::OutOfMemory ? kExitFatal : kExitNotConverted;
}

std::string ReadMessage(pac::ReadStatus status, const pac::PacReader& reader) {
  switch (status) {
    case pac::ReadStatus::NotPac: return "not a PAC1 archive";
    case pac::ReadStatus::CannotOpen: return "cannot open: " + reader.error();
    case pac::ReadStatus::Damaged: return "damaged archive: " + reader.error();
    default: return reader.error();
  }
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// The file extract would write for each entry, for the entries whose name
// can be a file at all; when several entries share one, extract leaves the
// last one's file, so that is the entry the file stands for.
struct EntryFiles {
  std::vector<std::string> names;  // empty for an unusable name
  std::map<std::string, uint32_t> lastEntryOf;
};

pac::ReadStatus ReadEntryFiles(const std::string& original, EntryFiles& out, pac::PacReader& reader) {
  pac::ReadStatus status = reader.Open(original);
  if (status == pac::ReadStatus::Ok) status = reader.ReadDirectory();
  if (status != pac::ReadStatus::Ok) return status;
  pac::ByteBuffer head;
  for (uint32_t i = 0; i < reader.header().count; ++i) {
    const pac::PacEntry entry = reader.entry(i);
    if ((status = reader.ReadEntryHead(entry, pac::kEntryHeadSize, head)) != pac::ReadStatus::Ok) return status;
    const pac::OutputName name = pac::EntryOutputName(entry, head.span());
    out.names.push_back(name.usable ? name.name : std::string());
    if (name.usable) out.lastEntryOf[name.name] = i;
  }
  return pac::ReadStatus::Ok;
}

}  // namespace

int RunRepack(const RepackOptions& options) {
  CatchInterrupt();
  std::vector<FolderFile> files;
  if (!ListInputFiles(options.dir, {options.original, options.archive}, files)) return kExitFatal;
  std::string error;

  EntryFiles entryFiles;
  {
    pac::PacReader reader;
    if (const pac::ReadStatus s = ReadEntryFiles(options.original, entryFiles, reader); s != pac::ReadStatus::Ok) {
      PrintError(options.original, ReadMessage(s, reader));
      return StatusForRead(s);
    }
  }

  std::map<std::string, const FolderFile*> fileFor;  // by entry output name
  std::vector<const FolderFile*> extra;
  pac::CmpEncoderState state;
  pac::ByteBuffer data;
  pac::ByteBuffer bytes;
  pac::ByteBuffer decoded;
  pac::PacEntry entry;
  bool refused = false;
  for (const FolderFile& file : files) {
    if (entryFiles.lastEntryOf.count(file.name) != 0) {
      fileFor[file.name] = &file;
      continue;
    }
    if (!options.add) {
      PrintError(file.path, "matches no entry of " + options.original + "; left out (--add adds it)");
      continue;
    }
    if (!ReadFileBytes(file.path, data, error, kDecidingHeadSize)) {
      PrintError(file.path, error);
      return kExitFatal;
    }
    const std::string problem = pac::MakeFileEntry(file.name, data.span(), pac::IsCompressibleContent(data.span()),
                                                   pac::CmpLevel::Fast, state, entry, bytes);
    if (!problem.empty()) {
      PrintError(file.path, "refused: " + problem);
      refused = true;
    }
    extra.push_back(&file);
  }
  if (refused) {
    PrintError(options.archive, "not written");
    return kExitFatal;
  }

  pac::PacReader reader;
  pac::ReadStatus status = reader.Open(options.original);
  if (status == pac::ReadStatus::Ok) status = reader.ReadDirectory();
  if (status != pac::ReadStatus::Ok) {
    PrintError(options.original, ReadMessage(status, reader));
    return StatusForRead(status);
  }
  const uint32_t count = reader.header().count;
  if (count != entryFiles.names.size() || extra.size() > UINT32_MAX - count) {
    PrintError(options.original, "the archive changed while being read");
    return kExitNotConverted;
  }

  pac::PacWriter writer;
  if (!writer.Create(options.archive, count + static_cast<uint32_t>(extra.size()))) {
    PrintError(options.archive, writer.error());
    return kExitFatal;
  }
  ProgressLine progress(!options.quiet);
  progress.Start(count + static_cast<uint32_t>(extra.size()));
  auto stop = [&](const std::string& where, const std::string& message, int exitStatus) {
    progress.Finish();
    PrintError(where, message);
    return exitStatus;
  };

  uint32_t replaced = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (Interrupted()) return stop(options.archive, "stopped; not written", kExitInterrupted);
    const pac::PacEntry original = reader.entry(i);
    if ((status = reader.ReadEntry(original, bytes)) != pac::ReadStatus::Ok)
      return stop(options.original, "entry " + std::to_string(i) + ": " + ReadMessage(status, reader),
                  StatusForRead(status));

    const std::string& name = entryFiles.names[i];
    const auto file = fileFor.find(name);
    const bool standsFor = !name.empty() && entryFiles.lastEntryOf[name] == i && file != fileFor.end();
    std::span<const uint8_t> out = bytes.span();
    pac::ByteBuffer rebuilt;
    if (standsFor) {
      if (!ReadFileBytes(file->second->path, data, error)) return stop(file->second->path, error, kExitFatal);
      // A file that extract would write unchanged keeps the entry as it is.
      std::span<const uint8_t> current = bytes.span();
      const auto view = original.IsCompressed() ? pac::ViewCmpEntry(bytes.span()) : std::nullopt;
      if (original.IsCompressed()) {
        const size_t origSize = view ? view->header.origSize : 0;
        if (!decoded.Resize(origSize)) return stop(options.original, "out of memory", kExitFatal);
        if (view) pac::DecodeCmp(view->stream.data(), view->stream.size(), decoded.data(), origSize);
        current = decoded.span();
      }
      if (!SameBytes(current, data.span())) {
        if (original.IsCompressed()) {
          if (data.size() > UINT32_MAX - pac::kWindowSize - 1)
            return stop(file->second->path, "too large for an archive entry", kExitFatal);
          if (!pac::BuildCmpEntry(data.span(), view ? view->header.reserved : 0, pac::CmpLevel::Fast, state, rebuilt))
            return stop(file->second->path, "out of memory", kExitFatal);
          out = rebuilt.span();
        } else {
          out = data.span();
        }
        ++replaced;
        std::printf("replaced entry %u: %s\n", i, name.c_str());
        pac::PacEntry now = original;
        now.size = static_cast<uint32_t>(out.size());
        const pac::OutputName renamed = pac::EntryOutputName(now, out);
        if (renamed.name != name)
          PrintError(file->second->path, "its new content makes extract write it as \"" + renamed.name + "\"");
      }
    }
    if (!writer.Add(original, out)) return stop(options.archive, writer.error(), kExitFatal);
    progress.Advance(out.size());
  }

  for (const FolderFile* file : extra) {
    if (Interrupted()) return stop(options.archive, "stopped; not written", kExitInterrupted);
    if (!ReadFileBytes(file->path, data, error)) return stop(file->path, error, kExitFatal);
    const std::string problem = pac::MakeFileEntry(file->name, data.span(), pac::IsCompressibleContent(data.span()),
                                                   pac::CmpLevel::Fast, state, entry, bytes);
    if (!problem.empty()) return stop(file->path, "refused: " + problem, kExitFatal);
    if (!writer.Add(entry, bytes.span())) return stop(options.archive, writer.error(), kExitFatal);
    std::printf("added entry %u: %s\n", writer.added() - 1, file->name.c_str());
    progress.Advance(data.size());
  }
  progress.Finish();
  std::fflush(stdout);
  if (!writer.Commit()) {
    PrintError(options.archive, writer.error());
    return kExitFatal;
  }
  std::printf("%u of %u entries replaced, %zu added\n", replaced, count, extra.size());
  return kExitOk;
}

}  // namespace pacconv
