#include <string>
#include <vector>

#include "byte_buffer.h"
#include "cmp_encoder.h"
#include "commands.h"
#include "pac_writer.h"
#include "pack_support.h"
#include "report.h"

namespace pacconv {

int RunPack(const PackOptions& options) {
  CatchInterrupt();
  const pac::CmpLevel level = options.level == "best" ? pac::CmpLevel::Best : pac::CmpLevel::Fast;

  std::vector<FolderFile> files;
  if (!ListInputFiles(options.dir, {options.archive}, files)) return kExitFatal;
  std::string error;
  if (files.size() > UINT32_MAX) {
    PrintError(options.dir, "too many files for one archive");
    return kExitFatal;
  }

  // Every refused name is reported before anything is written. The first
  // bytes decide both the method and the name extract would give the entry.
  pac::CmpEncoderState state;
  pac::ByteBuffer data;
  pac::ByteBuffer bytes;
  pac::PacEntry entry;
  bool refused = false;
  for (const FolderFile& file : files) {
    if (!ReadFileBytes(file.path, data, error, kDecidingHeadSize)) {
      PrintError(file.path, error);
      return kExitFatal;
    }
    const bool compress = !options.store && pac::IsCompressibleContent(data.span());
    const std::string problem =
        pac::MakeFileEntry(file.name, data.span(), compress, pac::CmpLevel::Fast, state, entry, bytes);
    if (!problem.empty()) {
      PrintError(file.path, "refused: " + problem);
      refused = true;
    }
  }
  if (refused) {
    PrintError(options.archive, "not written");
    return kExitFatal;
  }

  pac::PacWriter writer;
  if (!writer.Create(options.archive, static_cast<uint32_t>(files.size()))) {
    PrintError(options.archive, writer.error());
    return kExitFatal;
  }
  ProgressLine progress(!options.quiet);
  progress.Start(static_cast<uint32_t>(files.size()));
  for (const FolderFile& file : files) {
    if (Interrupted()) {
      progress.Finish();
      PrintError(options.archive, "stopped; not written");
      return kExitInterrupted;
    }
    if (!ReadFileBytes(file.path, data, error)) {
      progress.Finish();
      PrintError(file.path, error);
      return kExitFatal;
    }
    const bool compress = !options.store && pac::IsCompressibleContent(data.span());
    const std::string problem = pac::MakeFileEntry(file.name, data.span(), compress, level, state, entry, bytes);
    if (!problem.empty()) {
      progress.Finish();
      PrintError(file.path, "refused: " + problem);
      return kExitFatal;
    }
    if (!writer.Add(entry, bytes.span())) {
      progress.Finish();
      PrintError(options.archive, writer.error());
      return kExitFatal;
    }
    progress.Advance(data.size());
  }
  progress.Finish();
  if (!writer.Commit()) {
    PrintError(options.archive, writer.error());
    return kExitFatal;
  }
  return kExitOk;
}

}  // namespace pacconv
