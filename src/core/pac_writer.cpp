#include "pac_writer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "entry_names.h"

namespace pac {

bool IsCompressibleContent(std::span<const uint8_t> data) {
  const auto startsWith = [&](std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
  };
  return startsWith("BM") || startsWith("RIFF");
}

std::string_view Explain(BuildStatus status) {
  switch (status) {
    case BuildStatus::Ok: break;
    case BuildStatus::TooLarge: return "the file is too large for an archive entry";
    case BuildStatus::OutOfMemory: return "out of memory";
  }
  return {};
}

BuildStatus BuildCmpEntry(std::span<const uint8_t> data, uint32_t reserved, CmpLevel level, CmpEncoderState& state,
                          ByteBuffer& out) {
  if (data.size() > kMaxEntryData || kCmpHeaderSize + CmpBound(data.size()) > UINT32_MAX) return BuildStatus::TooLarge;
  if (!out.Resize(kCmpHeaderSize + CmpBound(data.size()))) return BuildStatus::OutOfMemory;
  const size_t packed =
      EncodeCmp(data.data(), data.size(), out.data() + kCmpHeaderSize, out.size() - kCmpHeaderSize, level, state);
  // The output always has room for the bound, so only memory can fail.
  if (packed == kCmpError) return BuildStatus::OutOfMemory;
  StoreLE32(out.data(), reserved);
  StoreLE32(out.data() + 4, static_cast<uint32_t>(data.size()));
  StoreLE32(out.data() + 8, static_cast<uint32_t>(packed));
  out.Resize(kCmpHeaderSize + packed);  // shrinking never fails
  return BuildStatus::Ok;
}

std::string CheckFileEntry(std::string_view utf8Name, std::span<const uint8_t> head, uint64_t size, bool compress,
                           CmpEncoderState& state, PacEntry& entry) {
  const Encoded stored = Utf8ToCp932(utf8Name);
  if (stored.noResources) return "out of memory";
  if (!stored.problem.empty()) return stored.problem;
  if (stored.cp932.size() > kNameFieldSize)
    return "the name takes " + std::to_string(stored.cp932.size()) + " bytes in CP932; at most 16 fit";
  if (stored.cp932.find('\0') != std::string::npos) return "the entry's name cannot be a file name";
  if (std::string why = WhyNotAFileName(utf8Name); !why.empty()) return why;
  if (size > kMaxEntryData) return std::string(Explain(BuildStatus::TooLarge));

  entry = PacEntry{};
  std::memcpy(entry.name.data(), stored.cp932.data(), stored.cp932.size());
  entry.method = compress ? kCmpMagic : 0;
  // The one authority on names decides: what extract would write must be
  // this very file again. A stream's first bytes follow from the file's.
  ByteBuffer sample;
  std::span<const uint8_t> sampleHead;
  if (compress) {
    const BuildStatus built =
        BuildCmpEntry(head.first(std::min(head.size(), kDecidingHeadSize)), 0, CmpLevel::Fast, state, sample);
    if (built != BuildStatus::Ok) return std::string(Explain(built));
    sampleHead = sample.span();
  }
  entry.size = static_cast<uint32_t>(sampleHead.size());
  const OutputName output = EntryOutputName(entry, sampleHead);
  entry.size = 0;
  if (!output.usable()) return output.noResources ? "out of memory" : output.problem;
  if (output.name != utf8Name)
    return "extract would write it as \"" + output.name + "\"" + (compress ? " (rename it, or use --store)" : "");
  return {};
}

bool PacWriter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool PacWriter::Open(const std::string& target, const std::function<void()>& waiting,
                     const std::function<bool()>& stop) {
  Abandon();
  folder_.Close();
  opened_ = target;
  // A link stays a link; what it leads to is what gets replaced.
  target_ = os::ResolveLinks(target);
  const size_t cut = target_.find_last_of(os::kPathSeparator == '/' ? "/" : "\\/");
  name_ = cut == std::string::npos ? target_ : target_.substr(cut + 1);
  const std::string dir = cut == std::string::npos ? "." : cut == 0 ? target_.substr(0, 1) : target_.substr(0, cut);
  if (const int error = os::OpenFolder(dir, true, folder_); error != 0)
    return Fail("cannot open the folder of " + target + ": " + os::ErrorText(error));
  for (bool told = false;;) {
    const int error = os::TryLockFolder(folder_);
    if (error == 0) break;
    if (error != EWOULDBLOCK) return Fail("cannot lock the folder of " + target + ": " + os::ErrorText(error));
    if (!told && waiting) waiting();
    told = true;
    if (stop && stop()) return Fail("stopped while another pacconv was writing beside " + target);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const os::Kind kind = os::StatusOf(folder_, name_).kind;
  if (kind != os::Kind::Missing && kind != os::Kind::Regular)
    return Fail(target + " exists and is not a regular file; it is left alone");
  return true;
}

bool PacWriter::Create(const std::string& target, uint32_t count) {
  if ((!folder_.IsOpen() || opened_ != target) && !Open(target)) return false;
  Abandon();
  count_ = count;
  added_ = 0;
  pending_ = 0;
  if (const int error = output_.CreateBeside(folder_, name_); error != 0)
    return Fail("cannot create a temporary file beside " + target + ": " + os::ErrorText(error));

  const uint64_t head = kPacHeaderSize + uint64_t{kPacEntrySize} * count;
  if (!directory_.Resize(head)) {
    Abandon();
    return Fail("no memory for the directory");
  }
  std::memset(directory_.data(), 0, directory_.size());
  SerializePacHeader({kPacMagic, count}, std::span<uint8_t, kPacHeaderSize>(directory_.data(), kPacHeaderSize));
  offset_ = head;
  return true;
}

bool PacWriter::Write(std::span<const uint8_t> bytes) {
  if (const int error = os::WriteAllAt(output_.file(), offset_, bytes.data(), bytes.size()); error != 0)
    return Fail("cannot write " + output_.temporaryPath() + ": " + os::ErrorText(error));
  offset_ += bytes.size();
  return true;
}

bool PacWriter::Begin(PacEntry entry, uint64_t size) {
  if (!output_.IsOpen()) return Fail("no archive is being written");
  if (pending_ != 0) return Fail("an entry is still incomplete");
  if (added_ >= count_) return Fail("more entries than announced");
  if (size > UINT32_MAX) return Fail("an entry larger than 4 GiB");
  entry.size = static_cast<uint32_t>(size);
  SerializePacEntry(entry, std::span<uint8_t, kPacEntrySize>(
                               directory_.data() + kPacHeaderSize + size_t{added_} * kPacEntrySize, kPacEntrySize));
  ++added_;
  pending_ = size;
  return true;
}

bool PacWriter::Append(std::span<const uint8_t> bytes) {
  if (bytes.size() > pending_) return Fail("an entry grew beyond its announced size");
  pending_ -= bytes.size();
  return Write(bytes);
}

bool PacWriter::Add(PacEntry entry, std::span<const uint8_t> bytes) {
  return Begin(entry, bytes.size()) && Append(bytes);
}

bool PacWriter::AppendTrailer(std::span<const uint8_t> bytes) {
  if (added_ != count_ || pending_ != 0) return Fail("the trailer comes after every entry");
  return Write(bytes);
}

bool PacWriter::Commit() {
  if (!output_.IsOpen()) return Fail("no archive is being written");
  if (added_ != count_ || pending_ != 0)
    return Fail(std::to_string(added_) + " of " + std::to_string(count_) + " entries were written");
  if (const int error = os::WriteAllAt(output_.file(), 0, directory_.data(), directory_.size()); error != 0)
    return Fail("cannot write " + output_.temporaryPath() + ": " + os::ErrorText(error));
  if (const int error = os::Sync(output_.file()); error != 0)
    return Fail("cannot write " + output_.temporaryPath() + ": " + os::ErrorText(error));
  if (const int error = output_.Finish(); error != 0) {
    Abandon();
    return Fail("cannot write the archive: " + os::ErrorText(error));
  }
  const os::Status there = os::StatusOf(folder_, name_);
  if (!there.longName.empty()) {
    Abandon();
    return Fail("on Windows " + target_ + " is only another way to write the name of " + there.longName +
                ", which would be replaced");
  }
  if (const int error = output_.Commit(name_, there); error != 0)
    return Fail("cannot rename the finished archive to " + target_ + ": " + os::ErrorText(error));
  // Another pacconv waiting for the folder may go on now.
  folder_.Close();
  return true;
}

}  // namespace pac
