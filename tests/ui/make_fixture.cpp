// Writes the end-to-end test's archive and, beside it, the files that
// converting it must produce: make_fixture ARCHIVE EXPECTED_DIR.
#include <filesystem>
#include <iostream>

#include "archive_builder.h"
#include "files.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_fixture ARCHIVE EXPECTED_DIR\n";
    return 2;
  }
  using namespace pacsupport;
  using namespace std::string_view_literals;
  const Bytes bitmap = ToBytes("BM\x36\x00\x00\x00 a small bitmap"sv);
  const Bytes sound = ToBytes("RIFF\x24\x00\x00\x00WAVEfmt a short sound"sv);
  const Bytes other = ToBytes("neither bitmap nor sound, compressed");
  const Bytes stored = ToBytes("BM stored entries keep their names");
  WriteFile(argv[1], BuildArchive({CompressedLiterals("pic1.dat", bitmap),
                                   CompressedLiterals("snd1.dat", sound),
                                   CompressedLiterals("opening", bitmap),
                                   CompressedLiterals("text.txt", other),
                                   {ToBytes("misc1.dat"), stored},
                                   Stored("empty.bin", ""),
                                   // Last, so that the window still shows its name when the batch is
                                   // over: underscores and descenders, which reach below the label's box.
                                   Stored("under_score_gy.t", "a name that fills its field")}));
  const std::filesystem::path dir = argv[2];
  std::filesystem::create_directories(dir);
  pacsupport::WriteFile(dir / "pic1.bmp", bitmap);
  pacsupport::WriteFile(dir / "snd1.wav", sound);
  pacsupport::WriteFile(dir / "opening.bmp", bitmap);
  pacsupport::WriteFile(dir / "text.txt", other);
  pacsupport::WriteFile(dir / "misc1.dat", stored);
  pacsupport::WriteFile(dir / "empty.bin", {});
  pacsupport::WriteFile(dir / "under_score_gy.t", ToBytes("a name that fills its field"));
  return 0;
}
