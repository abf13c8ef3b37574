// How long a 20,000-entry archive of small stored entries takes through the
// window (TForm1 on the offscreen platform, every label update and pump
// included) against the core's conversion loop alone.
//   window_bench [ENTRIES [COPY]]   COPY: where to leave the archive, to time
//                                   other tools on the same bytes
#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Unit1.h"
#include "archive_builder.h"
#include "pacconv/conversion.h"
#include "sysutils.h"
#include "window_driver.h"

namespace fs = std::filesystem;

namespace {

// Counts paint events for the whole application, since a filter on qApp sees the events of all
// objects in its thread. It passes on the base class's answer, false, so each event still reaches
// its target.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Processor time of the whole process so far: user and system seconds.
struct Cpu {
  double user = 0, system = 0;
  // RUSAGE_SELF adds up all threads of the process, so the difference of two readings can exceed
  // the wall time between them.
  static Cpu Now() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    const auto s = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {s(r.ru_utime), s(r.ru_stime)};
  }
  Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
};

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
  // Qt picks its platform when the application object is constructed, so this has to come first.
  // The last argument, 0, keeps a platform already set in the environment.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);

  std::string dir = (fs::temp_directory_path() / "pacbench-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so dir holds the real folder name from here
  // on.
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  std::vector<pacsupport::FixtureEntry> list;
  for (int i = 0; i < entries; ++i)
    list.push_back(pacsupport::Stored("e" + std::to_string(i) + ".dat", "sixteen bytes.."));
  fs::create_directories(dir + "/data");
  fs::create_directories(dir + "/bin");
  const std::string archive = dir + "/data/game.pac";
  {
    const pacsupport::Bytes bytes = pacsupport::BuildArchive(list);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // archive is copied or converted.
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  if (argc > 2) fs::copy_file(archive, argv[2], fs::copy_options::overwrite_existing);

  pacconv::ConvertEvents quiet;
  const auto coreStart = std::chrono::steady_clock::now();
  const Cpu coreCpuStart = Cpu::Now();
  // Writes to a folder of its own, so the window's run below does not meet files that this one
  // left.
  const pacconv::ConvertOutcome core = pacconv::ConvertArchive(archive, dir + "/core/game/", quiet);
  const double coreSeconds = Seconds(std::chrono::steady_clock::now() - coreStart);
  const Cpu coreCpu = Cpu::Now() - coreCpuStart;
  if (ResultOf(core) != pacconv::ConvertResult::Converted) return 1;

  // Makes the program appear to sit in bin, which is why the window's output is looked for in
  // bin/game further down.
  ui::OverrideExecutablePath(dir + "/bin/Project1");
  ui::Application->Initialize();
  ui::Application->CreateForm(Form1);
  Form1->Show();
  PaintCounter counter;
  qApp->installEventFilter(&counter);
  ModalAnswerer answerer;
  // The file choice has to be ready before the click, because the dialog and the closing box are
  // dealt with while ClickButton runs.
  answerer.ChooseFiles({archive});
  const auto windowStart = std::chrono::steady_clock::now();
  const Cpu windowCpuStart = Cpu::Now();
  ClickButton("StartButton");
  const double windowSeconds = Seconds(std::chrono::steady_clock::now() - windowStart);
  const Cpu windowCpu = Cpu::Now() - windowCpuStart;
  // Success means exactly one message box and a first entry on disk. With ENTRIES 0 there is no
  // e0.dat, so the exit status is 1.
  const bool ok = answerer.Messages().size() == 1 && fs::exists(dir + "/bin/game/e0.dat");

  std::printf("entries              %d\n", entries);
  std::printf("core loop alone      %.3f s\n", coreSeconds);
  std::printf("through the window   %.3f s  (dialog and closing box included)\n", windowSeconds);
  // Wall time against wall time: 1.5 s through the window and 0.5 s for the core print 3.0.
  std::printf("ratio                %.1f\n", windowSeconds / coreSeconds);
  std::printf("processor, core     %.3f s user, %.3f s system\n", coreCpu.user, coreCpu.system);
  std::printf("processor, window   %.3f s user, %.3f s system\n", windowCpu.user, windowCpu.system);
  std::printf("paint events         %d\n", counter.paints);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
