// The commands of pacconv, each a function of its parsed options. main.cpp
// declares the options on the command line; the commands know nothing of
// how they were parsed.
#pragma once

#include <string>
#include <vector>

namespace pacconv::cli {

// --include and --exclude, as list and extract take them.
struct Patterns {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

struct ListOptions {
  std::string archive;
  bool json = false;
  bool content = false;  // --long
  bool png = false;
  Patterns patterns;
};
int RunList(const ListOptions& options);

struct ExtractOptions {
  std::string outDir;
  bool quiet = false;
  bool verbose = false;
  bool keepExisting = false;
  unsigned jobs = 1;
  bool png = false;
  Patterns patterns;
  std::vector<std::string> archives;
};
int RunExtract(const ExtractOptions& options);

struct CheckOptions {
  unsigned jobs = 1;
  std::vector<std::string> archives;
};
int RunCheck(const CheckOptions& options);

struct PackOptions {
  std::string dir;
  std::string archive;
  std::string level = "fast";
  bool store = false;
  bool followLinks = false;
  unsigned jobs = 1;
  bool quiet = false;
};
int RunPack(const PackOptions& options);

struct RepackOptions {
  std::string original;
  std::string archive;
  std::string dir;
  bool add = false;
  bool followLinks = false;
  bool store = false;
  unsigned jobs = 1;
  bool quiet = false;
};
int RunRepack(const RepackOptions& options);

}  // namespace pacconv::cli
