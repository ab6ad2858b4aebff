// Conversions through the class registry, by dispatch and by the command-line tools, and
// the converter without its imaging library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/errorinfo.h"
#include "rastova_fixture.h"
#include "support/regsvr.h"
#include "tiff_fixture.h"

namespace fs = std::filesystem;
using namespace rastovatest;
using testsupport::Quote;

namespace {

// Each of the four fixture depths is converted in place, so the output overwrites the .tif path
// and is then read back as a BMP. This shows the converter writes bitmap content whatever the
// file's extension. Height is compared by absolute value because a BMP height may be negative when
// rows are stored top-down.
TEST_F(RastovaTest, ConvertsEveryDepthInPlaceToEightBits) {
  auto c = Create();
  ASSERT_TRUE(c);
  using fixture::Depth;
  for (Depth d : {Depth::Bilevel, Depth::Grey8, Depth::Palette8, Depth::Rgb24}) {
    // The enum's integer value goes into the file name, so the four inputs never collide in the
    // temp folder.
    std::string tif = Path("in" + std::to_string(static_cast<int>(d)) + ".tif");
    // At 8 bits, a width of 41 gives 41-byte rows, which a BMP pads to 44 bytes, so the output is
    // never row-aligned by chance.
    ASSERT_TRUE(fixture::WriteTiff(tif, d, 41, 17));
    // The depth value is streamed into the failure message, so a failure names the case that
    // broke.
    ASSERT_EQ(Convert(c.Get(), tif, tif), S_OK) << static_cast<int>(d);
    auto bmp = fixture::ReadBmp(tif);
    EXPECT_TRUE(bmp.isBmp);
    EXPECT_EQ(bmp.bitsPerPixel, 8);
    EXPECT_EQ(bmp.width, 41);
    EXPECT_EQ(std::abs(bmp.height), 17);
  }
  // To another file, the source stays as it was.
  std::string tif = Path("keep.tif"), bmp = Path("out.bmp");
  ASSERT_TRUE(fixture::WriteTiff(tif, Depth::Rgb24));
  // The size is taken before converting. An equal size afterwards is the only evidence that the
  // source was left alone; its content is not compared.
  auto size = fs::file_size(tif);
  EXPECT_EQ(Convert(c.Get(), tif, bmp), S_OK);
  EXPECT_EQ(fixture::ReadBmp(bmp).bitsPerPixel, 8);
  EXPECT_EQ(fs::file_size(tif), size);
}

// Each failure returns E_FAIL: a missing input, an input that is not an image, an output in a
// missing folder, and empty paths.
TEST_F(RastovaTest, FailuresAreEFailAndWriteNothing) {
  auto c = Create();
  ASSERT_TRUE(c);
  EXPECT_EQ(Convert(c.Get(), Path("missing.tif"), Path("out.bmp")), E_FAIL);
  // A missing input must leave no output file behind.
  EXPECT_FALSE(fs::exists(Path("out.bmp")));
  std::string notTiff = Path("text.tif");
  { std::ofstream(notTiff) << "not an image"; }
  EXPECT_EQ(Convert(c.Get(), notTiff, notTiff), E_FAIL);
  std::string tif = Path("good.tif");
  ASSERT_TRUE(fixture::WriteTiff(tif, fixture::Depth::Palette8));
  EXPECT_EQ(Convert(c.Get(), tif, Path("no/such/folder/out.bmp")), E_FAIL);
  // The absence of "no" shows the converter does not create missing folders on the way to its
  // output.
  EXPECT_FALSE(fs::exists(Path("no")));
  EXPECT_EQ(Convert(c.Get(), "", ""), E_FAIL);
  IErrorInfo* error = nullptr;
  // S_FALSE means no error object is set for this thread, so callers get nothing beyond the
  // HRESULT.
  EXPECT_EQ(GetErrorInfo(0, &error), S_FALSE) << "failures are plain result codes";
  if (error) error->Release();
}

TEST_F(RastovaTest, ComcallConvertsByProgIdThroughDispatch) {
  ASSERT_TRUE(fixture::WriteTiff(Path("a.tif"), fixture::Depth::Rgb24));
  // The shell changes into the temp folder first, so the relative name a.tif resolves there for
  // both arguments.
  auto r = RunCommand("cd " + Quote(folder_) + " && " + Quote(SCRIVO_BIN_DIR "/comcall") +
                      " Rastova.TiffToBitmap 'Convert(a.tif, a.tif)'");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fixture::ReadBmp(Path("a.tif")).bitsPerPixel, 8);
}

TEST_F(RastovaTest, Tiff2bmpConvertsAndSaysInOneLineWhatFailed) {
  const std::string tool = Quote(SCRIVO_BIN_DIR "/tiff2bmp");
  ASSERT_TRUE(fixture::WriteTiff(Path("a.tif"), fixture::Depth::Bilevel));
  // The two-argument form writes to the named output.
  auto r = RunCommand(tool + " " + Quote(Path("a.tif")) + " " + Quote(Path("b.bmp")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fixture::ReadBmp(Path("b.bmp")).bitsPerPixel, 8);
  // With one argument the output is the input itself, so a.tif is replaced by a bitmap.
  r = RunCommand(tool + " " + Quote(Path("a.tif")));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(fixture::ReadBmp(Path("a.tif")).bitsPerPixel, 8);

  r = RunCommand(tool + " " + Quote(Path("none.tif")));
  EXPECT_EQ(r.status, 1);
  // Because the output defaults to the input, the message repeats the path three times: input,
  // output, then the system's reason for the input.
  EXPECT_EQ(r.out, "tiff2bmp: cannot convert " + Path("none.tif") + " to " + Path("none.tif") +
                       ": " + Path("none.tif") + ": No such file or directory\n");
  r = RunCommand(tool + " " + Quote(Path("b.bmp")) + " " + Quote(Path("x/y.bmp")));
  EXPECT_EQ(r.status, 1);
  // Writing into a missing folder yields a message that names the folder, with its trailing slash.
  EXPECT_NE(r.out.find("folder " + Path("x/")), std::string::npos) << r.out;
  // No arguments and three arguments both exit with status 2, which is kept apart from conversion
  // failures (status 1).
  EXPECT_EQ(RunCommand(tool).status, 2);
  EXPECT_EQ(RunCommand(tool + " a b c").status, 2);
  r = RunCommand(tool + " --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: tiff2bmp IN.tif [OUT.bmp]"), std::string::npos);
  // An empty registry file means the ProgID cannot be resolved. rfind(..., 0) == 0 checks the
  // prefix only, since the rest of the message comes from the runtime.
  r = RunCommand("COMRT_REGISTRY=" + Quote(Path("empty.db")) + " " + tool + " " +
                 Quote(Path("b.bmp")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("tiff2bmp: Rastova.TiffToBitmap is not registered: ", 0), 0u) << r.out;
}

TEST_F(RastovaTest, WithoutItsImagingLibraryTheServerCannotLoadRegisterOrCreate) {
  // A copy beside the module library but not the imaging library; run in other processes so
  // this one's loaded libraries cannot stand in.
  std::string dir = Path("lib");
  fs::create_directories(dir);
  fs::copy_file(kLibrary, dir + "/libRastova.so");
  // The copied folder holds the converter and the module library but not libimaging.so, so the
  // loader must fail on that dependency.
  fs::copy_file(SCRIVO_LIB_DIR "/libcommodule.so", dir + "/libcommodule.so");
  // This is the fragment of the dynamic loader's message that each failure below must pass
  // through.
  const std::string loader = "libimaging.so: cannot open shared object file";
  auto r = testsupport::Regsvr(dir + "/libRastova.so");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find(loader), std::string::npos) << r.out;

  // Each command gets this prefix, so the registry it reads and writes is fault.db, not the
  // fixture's registry.
  std::string env = "COMRT_REGISTRY=" + Quote(Path("fault.db")) + " ";
  // The original library is registered into fault.db first. Then the InprocServer32 default value
  // is pointed at the copy, so activation loads the copy that lacks its dependency.
  r = RunCommand(env + Quote(kRegsvr) + " " + Quote(kLibrary) + " && " + env +
                 Quote(SCRIVO_BIN_DIR "/reg") + " set " +
                 Quote("HKCR\\CLSID\\" + kClsid + "\\InprocServer32") + " @ " +
                 Quote(dir + "/libRastova.so"));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(fixture::WriteTiff(Path("a.tif"), fixture::Depth::Grey8));
  r = RunCommand(env + Quote(SCRIVO_BIN_DIR "/tiff2bmp") + " " + Quote(Path("a.tif")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("tiff2bmp: cannot create Rastova.TiffToBitmap: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(loader), std::string::npos) << r.out;
  // Exactly one newline means the whole diagnostic, including the loader's message, fits on one
  // line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

}  // namespace
