#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <vector>

#include "commands.h"

#ifndef PACCONV_VERSION
#define PACCONV_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  // A file-size limit should surface as a write error, not kill us mid-file.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"pacconv: converts PAC1 game archives (game.pac) into ordinary files", "pacconv"};
  app.set_version_flag("--version", "pacconv " PACCONV_VERSION);
  app.require_subcommand(1);

  const std::vector<pacconv::Command> commands = {
      pacconv::AddListCommand(app),
      pacconv::AddExtractCommand(app),
      pacconv::AddPackCommand(app),
      pacconv::AddRepackCommand(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? pacconv::kExitOk : pacconv::kExitUsage;
  }
  for (const pacconv::Command& command : commands)
    if (command.sub->parsed()) return command.run();
  return pacconv::kExitUsage;
}
