// A program that knows the core only as libpacconv.so and its public
// headers, as a binding would: pack a folder, list the archive, extract it.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pacconv/conversion.h"
#include "pacconv/inspect.h"
#include "pacconv/packing.h"

namespace {

struct Names : pacconv::ListEvents {
  std::string seen;
  void OnListed(uint32_t) override {}
  void OnEntry(const pacconv::ListedEntry& entry) override { seen += entry.name + "\n"; }
};

int Fail(const char* what) {
  std::fprintf(stderr, "shared_core_test: %s\n", what);
  return 1;
}

}  // namespace

int Run(const std::string& root) {
  const std::string dir = root + "/in";
  const std::string archive = root + "/game.pac";
  if (pacconv::os::CreateDirectories(dir) != 0) return Fail("cannot make the input folder");
  std::ofstream(dir + "/a.txt") << "hello";

  pacconv::PackEvents packEvents;
  pacconv::PackRequest request;
  request.dir = dir;
  request.archive = archive;
  if (pacconv::Pack(request, packEvents).failure != pacconv::Failure::None) return Fail("pack failed");

  Names names;
  if (pacconv::ListArchive(archive, names).failure != pacconv::Failure::None) return Fail("list failed");
  if (names.seen != "a.txt\n") return Fail("list does not show a.txt alone");

  pacconv::ConvertEvents convertEvents;
  if (pacconv::ConvertArchive(archive, root + "/out", convertEvents).failure != pacconv::Failure::None)
    return Fail("extract failed");
  std::ifstream written(root + "/out/a.txt");
  const std::string content((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  return content == "hello" ? 0 : Fail("extract wrote something else");
}

int main() {
  std::string root = (std::filesystem::temp_directory_path() / "pacconv-shared-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return Fail("cannot make a temporary folder");
  const int status = Run(root);
  std::filesystem::remove_all(root);
  return status;
}
