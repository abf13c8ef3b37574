// Writes the end-to-end test's archive and, beside it, the files that
// converting it must produce: make_fixture ARCHIVE EXPECTED_DIR.
#include <filesystem>
#include <iostream>

#include "pac_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_fixture ARCHIVE EXPECTED_DIR\n";
    return 2;
  }
  using fixture::Text;
  const fixture::Bytes bitmap = Text("BM\x36\x00\x00\x00 a small bitmap");
  const fixture::Bytes sound = Text("RIFF\x24\x00\x00\x00WAVEfmt a short sound");
  const fixture::Bytes other = Text("neither bitmap nor sound, compressed");
  const fixture::Bytes stored = Text("BM stored entries keep their names");
  fixture::WriteFile(argv[1],
                     fixture::Archive({fixture::Compressed("pic1.dat", bitmap), fixture::Compressed("snd1.dat", sound),
                                       fixture::Compressed("opening", bitmap), fixture::Compressed("text.txt", other),
                                       fixture::Stored("misc1.dat", stored), fixture::Stored("empty.bin", {})}));
  const std::filesystem::path dir = argv[2];
  std::filesystem::create_directories(dir);
  fixture::WriteFile(dir / "pic1.bmp", bitmap);
  fixture::WriteFile(dir / "snd1.wav", sound);
  fixture::WriteFile(dir / "opening.bmp", bitmap);
  fixture::WriteFile(dir / "text.txt", other);
  fixture::WriteFile(dir / "misc1.dat", stored);
  fixture::WriteFile(dir / "empty.bin", {});
  return 0;
}
