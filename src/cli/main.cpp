// The command line of pacconv: every subcommand and option is declared
// here, the one file that uses CLI11, and each subcommand then runs as a
// plain function of its options (commands.h). Usage errors are worded
// here too, one line each, whatever CLI11 would have printed.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "pacconv/conversion.h"
#include "pacconv/os.h"
#include "report.h"

#ifndef PACCONV_VERSION
#define PACCONV_VERSION "unknown"
#endif

namespace pacconv::cli {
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

// An empty name would be taken as the current folder, or as no file at all.
CLI::Validator NotEmpty() {
  return CLI::Validator([](const std::string& text) { return text.empty() ? "the name is empty" : std::string(); }, "",
                        "");
}

// A folder that exists. "DIR" makes the help say TEXT:DIR, which the bash
// completion reads as a folder.
CLI::Validator ExistingFolder() {
  return CLI::Validator(
      [](const std::string& path) -> std::string {
        switch (os::KindOf(path, true)) {
          case os::Kind::Directory: return {};
          case os::Kind::Missing: return path + ": no such folder";
          default: return path + ": not a folder";
        }
      },
      "DIR", "");
}

void AddPatterns(CLI::App* sub, Patterns& patterns, const std::string& what) {
  sub->add_option("--include", patterns.include,
                  "Only " + what +
                      " entries whose stored or output name matches PATTERN (shell wildcards *, ? and [...], "
                      "letters in either case); may be given again, and any one of them will do")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  sub->add_option("--exclude", patterns.exclude,
                  "Leave out entries whose stored or output name matches PATTERN, even when included; may be given "
                  "again")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
}

// -j; the caller sets the default (the available cores) first, so that the
// help can name it.
void AddJobs(CLI::App* sub, unsigned& jobs, const std::string& help) {
  sub->add_option("-j,--jobs", jobs, help)->type_name("N")->check(JobCount());
}

Subcommand AddList(CLI::App& app, ListOptions& options) {
  CLI::App* sub = app.add_subcommand("list", "Show the entries of an archive and the files extract would write");
  sub->add_flag("--json", options.json, "Print JSON for scripts");
  sub->add_flag("-l,--long", options.content,
                "Also show what each file holds: a bitmap's width, height and bits per pixel; a WAVE file's format "
                "tag, channels, sample rate and bits per sample");
  sub->add_flag("--png", options.png, "Show the files extract --png would write (this decodes every bitmap)");
  AddPatterns(sub, options.patterns, "list");
  sub->add_option("ARCHIVE", options.archive, "The archive")->required();
  sub->footer("The last line gives the totals of the entries listed.");
  return {sub, [&] { return RunList(options); }};
}

Subcommand AddExtract(CLI::App& app, ExtractOptions& options) {
  CLI::App* sub = app.add_subcommand("extract", "Write every entry of each archive as a file");
  sub->add_option("-o,--output", options.outDir,
                  "Output folder (default: the archive's name lower-cased without extension, e.g. ./game)")
      ->type_name("DIR")
      ->check(NotEmpty());
  sub->add_flag("-q,--quiet", options.quiet, "No progress line, no summary, no line for each file kept");
  sub->add_flag("-v,--verbose", options.verbose, "Print the path of each file written, and the summary");
  sub->add_flag("-k,--keep-existing", options.keepExisting,
                "Keep every file that existed before the run instead of replacing it (one line each)");
  AddPatterns(sub, options.patterns, "extract");
  options.jobs = os::AvailableCores();
  AddJobs(sub, options.jobs,
          "Decode and write up to N entries at once (default: the available cores, here " +
              std::to_string(options.jobs) +
              "). Each of the N threads holds the stored bytes of the CMP1 entry it decodes and about "
              "1.5 MiB besides. Files appear in archive order whatever N is.");
  sub->add_flag("--png", options.png,
                "Write bitmaps as PNG images instead, pixel for pixel (palette, RGB or RGBA); a bitmap that a PNG "
                "cannot carry exactly (RLE, an unknown header, damage) stays .bmp, with a line saying why");
  sub->add_option("ARCHIVE", options.archives, "Archives to convert, in order")->required();
  sub->footer(
      "On a terminal, or with -v, a last line on stderr says how many files and bytes were written, and where.");
  return {sub, [&] { return RunExtract(options); }};
}

Subcommand AddCheck(CLI::App& app, CheckOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "check", "Read every entry and report damage and names that cannot be written; writes nothing");
  options.jobs = os::AvailableCores();
  AddJobs(sub, options.jobs,
          "Check up to N entries at once (default: the available cores). Each thread holds the stored "
          "bytes of the CMP1 entry it checks; the report is the same whatever N is.");
  sub->add_option("ARCHIVE", options.archives, "Archives to check")->required();
  sub->footer("Exit status: 0 no problems, 3 a problem was found, 1 out of memory, 2 usage.");
  return {sub, [&] { return RunCheck(options); }};
}

// Links inside the folder are always taken; only these need asking for.
constexpr const char* kFollowLinksHelp =
    "Also take symbolic links to files outside the folder; without it each one is skipped, with a line";

Subcommand AddPack(CLI::App& app, PackOptions& options) {
  CLI::App* sub = app.add_subcommand("pack", "Make an archive of every file of a folder");
  sub->add_option("DIR", options.dir, "The folder whose files become the entries")->required()->check(ExistingFolder());
  sub->add_option("-o,--output", options.archive, "The archive to write")
      ->type_name("ARCHIVE")
      ->required()
      ->check(NotEmpty());
  sub->add_option("--level", options.level, "Compression of bitmaps and RIFF files: fast (default) or best")
      ->check(CLI::IsMember({"fast", "best"}));
  sub->add_flag("--store", options.store, "Store every file uncompressed");
  sub->add_flag("--follow-links", options.followLinks, kFollowLinksHelp);
  options.jobs = os::AvailableCores();
  AddJobs(sub, options.jobs,
          "Compress up to N files at once (default: the available cores). Each thread holds the file it "
          "compresses and its entry; the archive is the same whatever N is.");
  sub->add_flag("-q,--quiet", options.quiet, "No progress line");
  return {sub, [&] { return RunPack(options); }};
}

Subcommand AddRepack(CLI::App& app, RepackOptions& options) {
  CLI::App* sub = app.add_subcommand(
      "repack", "Rewrite an archive, taking each entry from the folder where it holds the file extract would write");
  sub->add_option("ORIGINAL", options.original, "The archive to start from (may also be the output)")->required();
  sub->add_option("DIR", options.dir, "The folder with the files to put in")->required()->check(ExistingFolder());
  sub->add_option("-o,--output", options.archive, "The archive to write")
      ->type_name("ARCHIVE")
      ->required()
      ->check(NotEmpty());
  sub->add_flag("--add", options.add, "Add files that match no entry at the end, as pack would");
  sub->add_flag("--store", options.store,
                "Store replaced and added files uncompressed (a replaced bitmap then extracts under its stored name)");
  sub->add_flag("--follow-links", options.followLinks, kFollowLinksHelp);
  options.jobs = os::AvailableCores();
  AddJobs(sub, options.jobs,
          "Compare and compress up to N files at once (default: the available cores). Each thread holds a "
          "file, its entry decoded and its replacement; the archive is the same whatever N is.");
  sub->add_flag("-q,--quiet", options.quiet, "No progress line");
  sub->footer(
      "A NAME.png in DIR where the entry is written as NAME.bmp replaces it too: its pixels are written back into "
      "the entry's own bitmap (headers, bit depth, row order, palette), which must hold them exactly.");
  return {sub, [&] { return RunRepack(options); }};
}

// Letters inserted, dropped, changed or swapped to make one word the
// other (optimal string alignment).
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// " (did you mean 'extract'?)" for a word two edits or fewer from one of
// `known`, shorter than the word itself; empty otherwise.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = 3;
  for (const std::string& candidate : known) {
    const size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance && distance < word.size()) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best.empty() ? std::string() : " (did you mean '" + best + "'?)";
}

std::vector<std::string> LongOptionsOf(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options())
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  return names;
}

int UnknownOption(const std::string& option, const CLI::App& app, const std::string& command) {
  const std::string name = option.substr(0, option.find('='));
  return UsageError("unknown option '" + name + "'" + DidYouMean(name, LongOptionsOf(app)), command);
}

// What may come before the command: `help [COMMAND]` becomes the --help
// CLI11 knows, and a word that is no command or option is refused here,
// so that it is not taken for a missing command. A status when the
// arguments can go no further.
std::optional<int> CheckCommand(std::vector<std::string>& args, const CLI::App& app,
                                const std::vector<std::string>& commands) {
  if (args.empty()) return UsageError("no command given", "");
  if (args[0] == "help") {
    args.erase(args.begin());
    args.insert(args.empty() ? args.end() : args.begin() + 1, "--help");
  }
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "--version") return std::nullopt;
  if (first.starts_with("-")) return UnknownOption(first, app, "");
  if (std::find(commands.begin(), commands.end(), first) == commands.end())
    return UsageError("unknown command '" + first + "'" + DidYouMean(first, commands), "");
  return std::nullopt;
}

// CLI11's "NAME: 1 required TYPE missing" says that the option NAME was
// given no value.
std::string Worded(const CLI::ParseError& error) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && what.find(" required ") != std::string::npos &&
      what.ends_with(" missing"))
    return what.substr(0, what.find(':')) + " needs a value";
  return what;
}

// The subcommand the arguments reached, or null.
const Subcommand* Reached(const std::vector<Subcommand>& subcommands) {
  for (const Subcommand& subcommand : subcommands)
    if (subcommand.app->parsed()) return &subcommand;
  return nullptr;
}

// An unknown option is what went wrong first, whatever CLI11 then missed.
std::optional<int> Leftover(const Subcommand& reached) {
  const std::vector<std::string> extras = reached.app->remaining();
  if (extras.empty()) return std::nullopt;
  const std::string& name = reached.app->get_name();
  const auto option = std::find_if(extras.begin(), extras.end(), [](const std::string& e) { return e[0] == '-'; });
  if (option != extras.end()) return UnknownOption(*option, *reached.app, name);
  return UsageError("unexpected argument '" + extras.front() + "'", name);
}

int Parse(CLI::App& app, const std::vector<Subcommand>& subcommands, std::vector<std::string> args) {
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::Success& e) {
    // Help and the version are printed like everything else.
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    PrintOut(out.str());
    PrintErr(err.str());
    return status == 0 ? pacconv::kExitOk : pacconv::kExitUsage;
  } catch (const CLI::ParseError& e) {
    const Subcommand* reached = Reached(subcommands);
    if (reached == nullptr) return UsageError(Worded(e), "");
    if (const std::optional<int> status = Leftover(*reached)) return *status;
    return UsageError(Worded(e), reached->app->get_name());
  }
  const Subcommand* reached = Reached(subcommands);
  if (reached == nullptr) return UsageError("no command given", "");
  if (const std::optional<int> status = Leftover(*reached)) return *status;
  return reached->run();
}

}  // namespace
}  // namespace pacconv::cli

int main(int argc, char** argv) {
  using namespace pacconv::cli;
  pacconv::os::PrepareConsole();
  // Ctrl-C, SIGTERM and SIGHUP stop a command at its next safe point; a
  // closed pipe or a file-size limit then shows up as a failed write.
  pacconv::os::CatchStopSignals();

  CLI::App app{"pacconv: converts PAC1 game archives (game.pac) into ordinary files", "pacconv"};
  // On Windows CLI11 would take "/games/game.pac" for an option /games:
  // options are -x and --long everywhere, and a path may start with "/".
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "pacconv " PACCONV_VERSION);
  app.require_subcommand(1);

  ListOptions list;
  ExtractOptions extract;
  CheckOptions check;
  PackOptions pack;
  RepackOptions repack;
  const std::vector<Subcommand> subcommands = {
      AddList(app, list), AddExtract(app, extract), AddCheck(app, check), AddPack(app, pack), AddRepack(app, repack),
  };
  // Subcommands take the setting from the app when they are made; set
  // again, it holds whatever order they are made in.
  for (const Subcommand& subcommand : subcommands) subcommand.app->allow_windows_style_options(false);
  // After the commands, which would take it for their own.
  app.footer("pacconv help COMMAND (or pacconv COMMAND --help) shows the options of a command.");
  std::vector<std::string> commands;
  for (const Subcommand& subcommand : subcommands) {
    // Unknown options are told apart from the rest by Leftover.
    subcommand.app->allow_extras();
    commands.push_back(subcommand.app->get_name());
  }

  std::vector<std::string> args = pacconv::os::Arguments(argc, argv);
  args.erase(args.begin());
  if (const std::optional<int> status = CheckCommand(args, app, commands)) return *status;
  return Parse(app, subcommands, std::move(args));
}
