// The command line of pacconv: every subcommand and option is declared
// here, the one file that uses CLI11, and each subcommand then runs as a
// plain function of its options (commands.h).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "conversion.h"
#include "os.h"
#include "report.h"

#ifndef PACCONV_VERSION
#define PACCONV_VERSION "unknown"
#endif

namespace pacconv {
namespace {

struct Subcommand {
  CLI::App* app;
  std::function<int()> run;
};

// A whole number of worker threads; "abc" is not a number, not out of range.
CLI::Validator JobCount() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return text + " is not a number";
        if (text.size() > 4 || std::stoul(text) < 1 || std::stoul(text) > 1024) return text + " is not in 1..1024";
        return {};
      },
      "INT in 1..1024", "");
}

Subcommand AddList(CLI::App& app, std::string& archive, bool& json) {
  CLI::App* sub = app.add_subcommand("list", "Show the entries of an archive and the files extract would write");
  sub->add_flag("--json", json, "Print JSON for scripts");
  sub->add_option("archive", archive, "The archive")->required();
  return {sub, [&] { return RunList(archive, json); }};
}

Subcommand AddExtract(CLI::App& app, ExtractOptions& options) {
  CLI::App* sub = app.add_subcommand("extract", "Write every entry of each archive as a file");
  sub->add_option("-o,--output", options.outDir,
                  "Output folder (default: the archive's name lower-cased without extension, e.g. ./game)");
  sub->add_flag("-q,--quiet", options.quiet, "No progress line");
  options.jobs = os::AvailableCores();
  sub->add_option("-j,--jobs", options.jobs,
                  "Decode and write up to N entries at once (default: the available cores, here " +
                      std::to_string(options.jobs) +
                      "). Each of the N threads holds the stored bytes of the CMP1 entry it decodes and about "
                      "1.5 MiB besides. Files appear in archive order whatever N is.")
      ->type_name("N")
      ->check(JobCount());
  sub->add_option("archives", options.archives, "Archives to convert, in order")->required();
  return {sub, [&] { return RunExtract(options); }};
}

Subcommand AddCheck(CLI::App& app, std::vector<std::string>& archives) {
  CLI::App* sub = app.add_subcommand(
      "check", "Read every entry and report damage and names that cannot be written; writes nothing");
  sub->add_option("archives", archives, "Archives to check")->required();
  sub->footer("Exit status: 0 no problems, 3 a problem was found, 1 out of memory, 2 usage.");
  return {sub, [&] { return RunCheck(archives); }};
}

// Links inside the folder are always taken; only these need asking for.
constexpr const char* kFollowLinksHelp =
    "Also take symbolic links to files outside the folder; without it each one is skipped, with a line";

Subcommand AddPack(CLI::App& app, PackOptions& options) {
  CLI::App* sub = app.add_subcommand("pack", "Make an archive of every file of a folder");
  sub->add_option("dir", options.dir, "The folder whose files become the entries")
      ->required()
      ->check(CLI::ExistingDirectory);
  sub->add_option("-o,--output", options.archive, "The archive to write")->required();
  sub->add_option("--level", options.level, "Compression of bitmaps and RIFF files: fast (default) or best")
      ->check(CLI::IsMember({"fast", "best"}));
  sub->add_flag("--store", options.store, "Store every file uncompressed");
  sub->add_flag("--follow-links", options.followLinks, kFollowLinksHelp);
  sub->add_flag("-q,--quiet", options.quiet, "No progress line");
  return {sub, [&] { return RunPack(options); }};
}

Subcommand AddRepack(CLI::App& app, RepackOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "repack", "Rewrite an archive, taking each entry from the folder where it holds the file extract would write");
  sub->add_option("original", options.original, "The archive to start from (may also be the output)")->required();
  sub->add_option("dir", options.dir, "The folder with the files to put in")->required()->check(CLI::ExistingDirectory);
  sub->add_option("-o,--output", options.archive, "The archive to write")->required();
  sub->add_flag("--add", options.add, "Add files that match no entry at the end, as pack would");
  sub->add_flag("--follow-links", options.followLinks, kFollowLinksHelp);
  sub->add_flag("-q,--quiet", options.quiet, "No progress line");
  return {sub, [&] { return RunRepack(options); }};
}

}  // namespace
}  // namespace pacconv

int main(int argc, char** argv) {
  using namespace pacconv;
  os::PrepareConsole();
  // Ctrl-C, SIGTERM and SIGHUP stop a command at its next safe point; a
  // closed pipe or a file-size limit then shows up as a failed write.
  os::CatchStopSignals();

  CLI::App app{"pacconv: converts PAC1 game archives (game.pac) into ordinary files", "pacconv"};
  // On Windows CLI11 would take "/games/game.pac" for an option /games:
  // options are -x and --long everywhere, and a path may start with "/".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "pacconv " PACCONV_VERSION);
  app.require_subcommand(1);

  std::string listArchive;
  bool listJson = false;
  ExtractOptions extract;
  std::vector<std::string> checkArchives;
  PackOptions pack;
  RepackOptions repack;
  const std::vector<Subcommand> subcommands = {
      AddList(app, listArchive, listJson),
      AddExtract(app, extract),
      AddCheck(app, checkArchives),
      AddPack(app, pack),
      AddRepack(app, repack),
  };
  // Subcommands take the setting from the app when they are made; set
  // again, it holds whatever order they are made in.
  for (const Subcommand& subcommand : subcommands) subcommand.app->allow_windows_style_options(false);

  std::vector<std::string> args = os::Arguments(argc, argv);
  args.erase(args.begin());
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // Help, the version and usage errors are printed like everything else.
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    PrintOut(out.str());
    PrintErr(err.str());
    return status == 0 ? kExitOk : kExitUsage;
  }
  for (const Subcommand& subcommand : subcommands)
    if (subcommand.app->parsed()) return subcommand.run();
  return kExitUsage;
}
