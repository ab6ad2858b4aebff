// What the whole-request tests share: the add-in created through the class registry from a
// private registry that holds the instrument I/O library, Rastova, the discovery library and
// Tavenor, against the simulated analyzer, with a responder that sees and answers every
// window.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tavenor.h"
#include "addin_fixture.h"
#include "com/activation.h"
#include "com/ptr.h"
#include "com/registry.h"
#include "com/strings.h"
#include "settings/settings.h"
#include "support/files.h"
#include "support/regsvr.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/sim_transcript.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "ui/ui.h"

namespace requesttest {

namespace fs = std::filesystem;
using addintest::Text;
using testsupport::SimProcess;

const std::string kLibDir = SCRIVO_LIB_DIR;
constexpr char kApplication[] = "Quorell\\Orvana\\Scrivo";
constexpr char kSection[] = "7612A/13B";
constexpr char kAddressKey[] = "I/O address";
const std::string kAddressBox = "Not a valid address, Set a valid I/O address or Cancel";
const std::string kErrorReport = "GetDataFromInstrument Error: ";
const std::string kCaptureError = "Unable to load image file. \r\n";

inline bool Register(const std::string& library, bool unregister = false) {
  auto r = testsupport::Regsvr(library, unregister);
  EXPECT_EQ(r.status, 0) << library << ": " << r.out;
  return r.status == 0;
}

inline std::string Setting(const char* key) {
  std::string value = "<unread>";
  EXPECT_EQ(settings::GetSetting(kApplication, kSection, key, &value), S_OK);
  return value;
}

// Sees every message box and modal window of the request, and answers them.
class Recorder : public ui::Responder {
 public:
  std::vector<ui::MessageBoxRequest> boxes;
  std::vector<ui::Form*> modals;  // only compared: a released dialog is gone
  std::vector<std::string> modalNames;
  // The answer to each box; by default its default button.
  std::function<ui::Answer(const ui::MessageBoxRequest&)> answer;
  // The button pressed in a modal window; empty leaves it to the batch rule.
  std::string click = "cmdOK";
  // Where to save a picture of the first modal window, as it is shown.
  std::string picture;

  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override {
    boxes.push_back(box);
    return answer ? answer(box) : box.defaultAnswer;
  }
  void OnModal(ui::Form& form) override {
    modals.push_back(&form);
    modalNames.push_back(form.Name());
    if (!picture.empty() && modals.size() == 1) {
      EXPECT_TRUE(form.SavePicture(picture));
    }
    if (!click.empty()) {
      EXPECT_TRUE(form.Click(click)) << form.Name() << ": " << click;
    }
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& b : boxes) t.push_back(b.text);
    return t;
  }
};

// What the file that BMPfilePath names holds.
enum class Image { None, Empty, Tiff, Bitmap, Other };

inline const char* Name(Image i) {
  const char* names[] = {"none", "empty", "the TIFF", "a bitmap", "something else"};
  return names[static_cast<int>(i)];
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A whole 8-bit bitmap of the screen, the untouched TIFF, or what else.
inline Image Classify(const std::string& path, const std::vector<uint8_t>& tiff) {
  if (path.empty() || !fs::exists(path)) return Image::None;
  std::vector<uint8_t> b = testsupport::ReadBytes(path);
  if (b.empty()) return Image::Empty;
  if (b == tiff) return Image::Tiff;
  if (b.size() >= 54 && b[0] == 'B' && b[1] == 'M' && Le32(b, 2) == b.size() &&
      Le32(b, 18) == 640 && (Le32(b, 22) == 480 || Le32(b, 22) == static_cast<uint32_t>(-480)) &&
      (b[28] | b[29] << 8) == 8 && Le32(b, 10) + 640 * 480 <= b.size())
    return Image::Bitmap;
  return Image::Other;
}

class Request : public addintest::AddinTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(
        testsupport::RegisterServers({kLibDir + "/libInstrumentIO.so", kLibDir + "/libRastova.so",
                                      kLibDir + "/libQrlDiscovery.so", kLibDir + "/libTavenor.so"}),
        "");
    temp_.emplace();
    tmp_ = temp_->File("tmp");
    fs::create_directory(tmp_);
    tmpdir_.emplace("TMPDIR", tmp_);
    ui::SetResponder(&recorder_);
  }
  void TearDown() override {
    ui::SetResponder(nullptr);
    tmpdir_.reset();
    temp_.reset();
  }

  // The simulator on TCP, its address stored as the dialog's.
  void StartSim(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--port", "0"});
    sim_ = std::make_unique<SimProcess>(std::move(args));
    StoreAddress(sim_->TcpAddress());
  }
  static void StoreAddress(const std::string& address) {
    ASSERT_EQ(settings::SaveSetting(kApplication, kSection, kAddressKey, address), S_OK);
  }
  // The screen the simulator sends with these options, as its TIFF bytes.
  std::vector<uint8_t> Screen(std::vector<std::string> args = {}) {
    std::string file = temp_->File("screen.tif");
    args.insert(args.begin(), {"--render-to", file});
    auto r = testsupport::RunSim(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return testsupport::ReadBytes(file);
  }

  // Runs one request; its duration in seconds.
  static double Run(_IScrivo* o) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(o->GetDataFromInstrument(), S_OK) << "a request always reports success";
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  struct Outcome {
    VARIANT_BOOL cancel = 0;
    LONG dataType = 0, actionType = 0;
    std::string path, modified, menu, model;
  };
  static Outcome Read(_IScrivo* o) {
    Outcome r;
    BSTR b = nullptr;
    EXPECT_EQ(o->get_cancel(&r.cancel), S_OK);
    EXPECT_EQ(o->get_DataType(&r.dataType), S_OK);
    EXPECT_EQ(o->get_ActionType(&r.actionType), S_OK);
    EXPECT_EQ(o->get_BMPfilePath(&b), S_OK);
    r.path = Text(b);
    EXPECT_EQ(o->get_ModifiedMenuName(&b), S_OK);
    r.modified = Text(b);
    EXPECT_EQ(o->get_MenuName(&b), S_OK);
    r.menu = Text(b);
    EXPECT_EQ(o->get_InstrumentModelNumber(&b), S_OK);
    r.model = Text(b);
    return r;
  }

  int Count(const std::string& command) const {
    auto texts = testsupport::CommandTexts(sim_->Log());
    return static_cast<int>(std::count(texts.begin(), texts.end(), command));
  }

  std::optional<testsupport::TempDir> temp_;
  std::optional<testsupport::ScopedEnv> tmpdir_;
  std::string tmp_;
  std::unique_ptr<SimProcess> sim_;
  Recorder recorder_;
};

}  // namespace requesttest
