// A fresh folder for one test, which a death test's child shares: the child
// runs the test again from its start, and finds its parent's folder in the
// environment instead of making one of its own.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "files.h"

class ChildSharedFolder {
 public:
  ChildSharedFolder() {
    if (const char* parents = std::getenv(kVariable)) {
      path_ = parents;
    } else {
      own_.emplace();
      path_ = pacsupport::Utf8(own_->path());
    }
  }
  ~ChildSharedFolder() { SetVariable(""); }
  ChildSharedFolder(const ChildSharedFolder&) = delete;
  ChildSharedFolder& operator=(const ChildSharedFolder&) = delete;

  const std::string& path() const { return path_; }
  // Whether this is a death test's child, in its parent's folder.
  bool InChild() const { return !own_; }
  // From now on a death test's child works in this folder.
  void ShareWithChild() const { SetVariable(path_); }

 private:
  static constexpr const char* kVariable = "PACCONV_SHARED_TEST_DIR";

  // Empty removes it.
  static void SetVariable(const std::string& value) {
#ifdef _WIN32
    _putenv_s(kVariable, value.c_str());
#else
    if (value.empty())
      unsetenv(kVariable);
    else
      setenv(kVariable, value.c_str(), 1);
#endif
  }
  std::optional<pacsupport::TempDir> own_;  // removed with the object
  std::string path_;
};
