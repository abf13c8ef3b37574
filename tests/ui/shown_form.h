// The converter's form shown for one test as the program shows it from the
// bin folder of a fresh folder: the test puts archives in that folder, and
// a batch writes into bin/game. Both back ends' window tests start here.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Unit1.h"
#include "archive_builder.h"
#include "child_shared_folder.h"
#include "files.h"
#include "sysutils.h"

class ShownForm : public ::testing::Test {
 protected:
#ifdef _WIN32
  static constexpr const char* kProgram = "Project1.exe";
#else
  static constexpr const char* kProgram = "Project1";
#endif

  void SetUp() override {
    pacsupport::CreateFolders(In("bin"));
    ui::OverrideExecutablePath(In("bin") + ui::PathDelim + kProgram);
    ui::Application->CreateForm(Form1);
    Form1->Show();
  }

  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
    ui::OverrideExecutablePath("");
  }

  std::string In(const std::string& relPath) const { return dir_ + ui::PathDelim + relPath; }

  // Writes `bytes` at `relPath` in the folder, making the folders on the way.
  std::string Put(const std::string& relPath, const pacsupport::Bytes& bytes) const {
    const std::string path = In(relPath);
    pacsupport::CreateFolders(pacsupport::Path(path).parent_path());
    pacsupport::WriteFile(path, bytes);
    return path;
  }

  std::string Output(const std::string& name) const {
    return In("bin") + ui::PathDelim + "game" + ui::PathDelim + name;
  }

  ChildSharedFolder folder_;
  const std::string dir_ = folder_.path();
};
