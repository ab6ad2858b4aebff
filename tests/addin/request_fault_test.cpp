// Whole data requests that meet a fault along the way: a silent or dropped instrument, no
// converter, an unusable temporary folder, a damaged stored setting.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "request_fixture.h"

using namespace requesttest;

namespace {

// Faults along the way: each ends with the message the add-in gives for it (or none),
// within the time-outs, with cancel True unless the request could still succeed, and with
// the image file either a whole bitmap, the untouched TIFF bytes, or empty.
struct Fault {
  const char* name;
  std::vector<std::string> simArgs;
  enum Setup { Nothing, NoConverter, TempFolderUnusable, LeftNotANumber } setup;
  std::string message;  // the start of the only message box's text; empty for none
  const char* title;
  VARIANT_BOOL cancel;
  Image image;
  double seconds;  // at most
};

void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

class RequestFault : public Request, public ::testing::WithParamInterface<Fault> {};

TEST_P(RequestFault, EndsAsTheAddInSays) {
  const Fault& f = GetParam();
  StartSim(f.simArgs);
  auto tiff = Screen();
  std::optional<testsupport::TempDir> copy;
  std::string expectedFolder = tmp_;
  switch (f.setup) {
    case Fault::Nothing:
      break;
    case Fault::NoConverter:
      ASSERT_TRUE(Register(kLibDir + "/libRastova.so", true));
      break;
    case Fault::TempFolderUnusable: {
      // The temporary folder lies under a regular file; the fallback name is then made in
      // the add-in's own folder, here a registered copy of it.
      copy.emplace();
      for (const char* lib : {"libTavenor.so", "libcommodule.so", "libcomrt.so", "libscrivoui.so"})
        fs::copy_file(kLibDir + "/" + lib, copy->File(lib));
      ASSERT_TRUE(Register(copy->File("libTavenor.so")));
      expectedFolder = fs::canonical(copy->path()).string();
      std::string file = temp_->Write("file", "x");
      tmpdir_.emplace("TMPDIR", file + "/tmp");
      break;
    }
    case Fault::LeftNotANumber:
      ASSERT_EQ(settings::SaveSetting(kApplication, kSection, "Left", "left edge"), S_OK);
      break;
  }
  auto o = Create();
  ASSERT_TRUE(o);
  ASSERT_EQ(o->put_ActionType(5), S_OK);
  double seconds = Run(o.Get());
  Outcome r = Read(o.Get());
  EXPECT_EQ(r.cancel, f.cancel);
  EXPECT_EQ(r.actionType, f.cancel ? 5 : 1);
  EXPECT_LT(seconds, f.seconds);
  EXPECT_EQ(Classify(r.path, tiff), f.image) << r.path << " holds " << Name(Classify(r.path, tiff));
  if (f.image != Image::None) {
    EXPECT_EQ(fs::path(r.path).parent_path(), fs::path(expectedFolder));
  }
  if (f.message.empty()) {
    EXPECT_TRUE(recorder_.boxes.empty()) << recorder_.Texts()[0];
  } else {
    ASSERT_EQ(recorder_.boxes.size(), 1u);
    const auto& box = recorder_.boxes[0];
    EXPECT_EQ(box.text.rfind(f.message, 0), 0u) << box.text;
    EXPECT_GT(box.text.size(), f.message.size()) << "the failure is described";
    EXPECT_EQ(box.title, f.title);
    if (f.message == kCaptureError) {
      EXPECT_EQ(box.icon, ui::Critical);
      EXPECT_EQ(box.text.substr(box.text.size() - r.path.size() - 2), "\r\n" + r.path);
    } else {
      EXPECT_EQ(box.icon, ui::NoIcon);
    }
  }
  if (f.setup == Fault::NoConverter) Register(kLibDir + "/libRastova.so");
  if (copy) {
    o.Reset();
    Register(kLibDir + "/libTavenor.so");
  }
}

const Fault kFaults[] = {
    {"SilentAtTheDialogsCheck",
     {"--silent-after", "*idn?"},
     Fault::Nothing,
     kErrorReport,
     "Pellion",
     VARIANT_TRUE,
     Image::None,
     8},
    {"SilentAtTheRequestsQuery",
     {"--silent-after", "*idn?@3"},
     Fault::Nothing,
     kErrorReport,
     "Pellion",
     VARIANT_TRUE,
     Image::None,
     8},
    {"SilentAtTheCatalog",
     {"--silent-after", "CAT?"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     15 + 8},
    {"SilentAtTheSave",
     {"--silent-after", "SAVDTIF"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     15 + 8},
    {"SilentAtTheSecondBlock",
     {"--silent-after", "READ?@2"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     15 + 8},
    {"DroppedInsideABlock",
     {"--drop-after-bytes", "20000"},
     Fault::Nothing,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Empty,
     8},
    {"ConverterNotRegistered",
     {},
     Fault::NoConverter,
     kCaptureError,
     "Quorell Scrivo 2",
     VARIANT_TRUE,
     Image::Tiff,
     8},
    {"TemporaryFolderUnusable",
     {},
     Fault::TempFolderUnusable,
     "",
     "",
     VARIANT_FALSE,
     Image::Bitmap,
     8},
    {"StoredLeftNotANumber", {}, Fault::LeftNotANumber, "", "", VARIANT_FALSE, Image::Bitmap, 8},
};

INSTANTIATE_TEST_SUITE_P(Faults, RequestFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
