// What pack and repack share: the files of a folder and reading one whole.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "byte_buffer.h"

namespace pacconv {

struct FolderFile {
  std::string name;  // as the file system spells it; UTF-8 is expected
  std::string path;
};

// The regular files of `dir` (symbolic links to them included), in byte
// order of their names. Anything else in the folder is reported on stderr
// and skipped. False, with `error` set, when the folder cannot be read.
bool ListFolderFiles(const std::string& dir, std::vector<FolderFile>& files, std::string& error);

// Drops the file that is `path` (by identity, not by name), so that an
// archive written into the folder it is made from never packs itself.
void DropSameFile(std::vector<FolderFile>& files, const std::string& path);

// The files of `dir` that pack and repack take in: ListFolderFiles without
// the `archives` themselves. Prints the error line and returns false when
// the folder cannot be read.
bool ListInputFiles(const std::string& dir, std::initializer_list<std::string> archives,
                    std::vector<FolderFile>& files);

// Reads at most `limit` leading bytes of the file, all of it by default.
bool ReadFileBytes(const std::string& path, pac::ByteBuffer& into, std::string& error, size_t limit = SIZE_MAX);

// How many leading bytes decide how a file is packed and what extract calls
// it: "BM" or "RIFF", and the first two bytes of the stream.
inline constexpr size_t kDecidingHeadSize = 16;

}  // namespace pacconv
