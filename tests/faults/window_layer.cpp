// The fault tables' window column: the real window on Qt's offscreen
// platform, in this process, its dialogs answered by ModalAnswerer; each
// row is a batch of the sandbox's one archive.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Unit1.h"
#include "fault_table.h"
#include "sysutils.h"
#include "window_driver.h"

namespace {

std::vector<std::string> BatchOfTheArchive(const pacsupport::Sandbox& box) {
  ui::OverrideExecutablePath(pacsupport::Utf8(box.root() / "Project1"));
  ModalAnswerer answerer;
  ui::Application->CreateForm(Form1);
  Form1->Show();
  answerer.ChooseFiles({pacsupport::Utf8(box.archive())});
  ClickButton("StartButton");
  const std::vector<std::string> shown = answerer.Messages();
  EXPECT_EQ(answerer.UnexpectedDialogs(), 0);
  delete Form1;
  Form1 = nullptr;
  ui::OverrideExecutablePath("");
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  pacsupport::RunWindowRowsOnly(BatchOfTheArchive);
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::Application->Initialize();
  return RUN_ALL_TESTS();
}
