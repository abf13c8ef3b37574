// Each subcommand of pacconv registers itself on the application and
// returns the function that runs it once the arguments are parsed.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace pacconv {

// Exit statuses shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;        // an output file, or memory, failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotConverted = 3; // an archive was unusable or damaged
inline constexpr int kExitInterrupted = 130;

struct Command {
  CLI::App* sub;
  std::function<int()> run;
};

Command AddListCommand(CLI::App& app);
Command AddExtractCommand(CLI::App& app);
Command AddPackCommand(CLI::App& app);
Command AddRepackCommand(CLI::App& app);

}  // namespace pacconv
