// The toolkit in processes of their own: a plain program that loads a component, and a
// real X server.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "ui_env.h"

namespace {

using testsupport::OurLines;
using testsupport::ScopedEnv;

// The line batch mode writes for the probe's form: its labels and the button it took.
const std::string kFormLine =
    "[Quorell Screen Capture] This Add-In supports the 7612A and 7613A for capturing a screen "
    "image. | Click on OK to get the screen image. | answered OK";

TEST(PlainProgram, LoadsAComponentThatShowsBoxesAndAWindowAndUnloadsIt) {
  // No display at all: the toolkit picks the offscreen platform itself.
  ScopedEnv d("DISPLAY", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt),
      q("QT_QPA_PLATFORM", std::nullopt);
  testsupport::RunOptions options;
  options.timeoutMs = 60000;
  auto r = testsupport::Run(SCRIVO_BIN_DIR "/ui_plain_host",
                            {SCRIVO_LIB_DIR "/libui_component_probe.so"}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "qt before 0\n"
            "batch 2\n"        // no responder: batch mode took the default, Cancel
            "responder 104\n"  // Retry, on a real box titled "Pellion"
            "form 3\n"         // CreateControls, Load, OK
            "unloaded component 1 toolkit 1\n"
            "again 102\n"  // closed: Cancel
            "unloaded component 1 toolkit 1\n");
  // Batch mode says what it answered, the box and the form alike.
  EXPECT_EQ(OurLines(r.err), (std::vector<std::string>{"[Pellion] first", kFormLine})) << r.err;

  // Left loaded with its window until the process ends: the exit is clean too.
  r = testsupport::Run(SCRIVO_BIN_DIR "/ui_plain_host",
                       {SCRIVO_LIB_DIR "/libui_component_probe.so", "--stay"}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "box 1 form 3\n");
}

TEST(HostProgram, ItsApplicationIsUsedAndMayEndBeforeAStaticForm) {
  auto r = testsupport::RunProbe({"host-app"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "same 1 form OK answer 1\n");
  EXPECT_EQ(OurLines(r.err), (std::vector<std::string>{kFormLine, "[Pellion] host"})) << r.err;
}

// Counts the pixels of a rectangle that differ from the screen's background.
int Painted(const QImage& screen, QRect area) {
  QRgb background = screen.pixel(screen.width() - 1, screen.height() - 1);
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (screen.pixel(x, y) != background) ++count;
  return count;
}

TEST(RealXServer, WindowAndMessageBoxAppearAndAreAnswered) {
  if (!testsupport::XServer::Installed())
    GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  testsupport::XServer server("1024x768x24");
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not report its display";
  testsupport::TempDir dir;
  testsupport::XClient on(server);
  auto r = testsupport::RunProbe({"xcb", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "platform xcb batch 0\n"
            "modal loop: exposed 1, events CreateControls Load OK, visible 0\n"
            "modal loop closed: events Unload, loaded 0\n"
            "box with responder: exposed 1, answer 4\n"
            "box in its own loop: answer 2\n"
            "host asked for batch mode: answer 2, form OK\n")
      << r.err;
  EXPECT_EQ(OurLines(r.err), (std::vector<std::string>{"[Pellion] Asked", kFormLine})) << r.err;

  // What the X server showed: the form at 100,100 pixels, then the box.
  QImage form(QString::fromStdString(dir / "xcb_form.png"));
  ASSERT_FALSE(form.isNull());
  EXPECT_GT(Painted(form, QRect(100, 100, 544, 326)), 544 * 326 / 2);
  EXPECT_EQ(Painted(form, QRect(700, 500, 300, 200)), 0) << "nothing beside it";
  QImage box(QString::fromStdString(dir / "xcb_box.png"));
  ASSERT_FALSE(box.isNull());
  EXPECT_GT(Painted(box, box.rect()), 2000);
  if (const char* keep = getenv("SCRIVO_UI_PICTURES")) {
    for (const char* name : {"xcb_form.png", "xcb_box.png"})
      std::filesystem::copy_file(dir / name, std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
