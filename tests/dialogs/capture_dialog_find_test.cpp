// The capture dialog's Find Instrument button: what a connected, a failing or a cancelled
// find does to the dialog and to what is stored, and a find without the discovery control.
#include <QTabWidget>

#include "com/registry.h"
#include "dialog_fixture.h"
#include "dialogs/frmFindInstrument_2.h"
#include "support/sim_process.h"

namespace dialogtest {
namespace {

using testsupport::SimProcess;
using CaptureDialog = DialogTest;

TEST_F(CaptureDialog, FindInstrumentConnectedAddressIsShownAndWrittenAtOnce) {
  SimProcess sim({"--port", "0"});
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(TextOf(*d, "lblConnected"), "Not Connected");
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& find) {
    ConnectInControl(find, sim.TcpAddress());
    EXPECT_TRUE(find.Click("cmdOK"));
  });
  responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
    EXPECT_TRUE(f.Click("cmdFindInstrument"));
    EXPECT_EQ(TextOf(f, "lblAddress"), sim.TcpAddress());
    EXPECT_EQ(TextOf(f, "lblConnected"), "Connected");
    EXPECT_TRUE(OkEnabled(f));
    EXPECT_EQ(d->SelectedPage(), frmSC_7612A::kSetIoPage);
    // Before OK or Cancel: the address alone is saved.
    EXPECT_EQ(AllStored(), std::vector<std::string>{"I/O address=" + sim.TcpAddress()});
    f.Click("cmdOK");
  });
  d->showDialog(VARIANT_TRUE);
  EXPECT_EQ(responder_.modals, (std::vector<std::string>{"frmSC_7612A", "frmFindInstrument_2"}));
  EXPECT_EQ(Address(d), sim.TcpAddress());
  EXPECT_FALSE(FindInstrumentDialog().Loaded());  // its window goes after each use
  EXPECT_TRUE(responder_.boxes.empty());
}

// The control connects the instrument, which then stops answering before the dialog's own
// check: the old address stays, shown and stored, and OK goes off.
TEST_F(CaptureDialog, FindInstrumentAddressThatFailsTheCheckChangesNothingStored) {
  SimProcess sim({"--port", "0", "--silent-after", "*idn?@2"});
  SimProcess good({"--port", "0"});
  Store("I/O address", good.TcpAddress());
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  ASSERT_TRUE(OkEnabled(*d));
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& find) {
    ConnectInControl(find, sim.TcpAddress());
    EXPECT_TRUE(find.Click("cmdOK"));
  });
  responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
    SelectSetIoPage(f);
    EXPECT_TRUE(f.Click("cmdFindInstrument"));
    EXPECT_EQ(TextOf(f, "lblAddress"), good.TcpAddress());
    EXPECT_EQ(TextOf(f, "lblConnected"), "Not Connected");
    EXPECT_FALSE(OkEnabled(f));
    EXPECT_EQ(AllStored(), std::vector<std::string>{"I/O address=" + good.TcpAddress()});
    f.Click("cmdCancel");
  });
  d->showDialog(VARIANT_TRUE);
  EXPECT_TRUE(sim.WaitForLog("*idn?"));
  EXPECT_EQ(Stored("I/O address"), good.TcpAddress());
}

// Cancelled: the current address is checked again, so the state shown is the
// instrument's as it is now: still there, then gone (the address unchanged throughout).
TEST_F(CaptureDialog, FindInstrumentCancelledChecksTheCurrentAddressAgain) {
  auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--port", "0"});
  std::string address = sim->TcpAddress();
  Store("I/O address", address);
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  ASSERT_EQ(TextOf(*d, "lblConnected"), "Connected");
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "instrument gone" : "instrument there");
    if (gone) sim.reset();
    responder_.Queue("frmFindInstrument_2",
                     [](ui::Form& find) { EXPECT_TRUE(find.Click("cmdCancel")); });
    responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
      SelectSetIoPage(f);
      f.Click("cmdFindInstrument");
      EXPECT_EQ(TextOf(f, "lblAddress"), address);
      EXPECT_EQ(TextOf(f, "lblConnected"), gone ? "Not Connected" : "Connected");
      EXPECT_EQ(OkEnabled(f), !gone);
      EXPECT_EQ(d->SelectedPage(), frmSC_7612A::kSetIoPage);
      f.Click(gone ? "cmdCancel" : "cmdOK");
    });
    d->showDialog(VARIANT_TRUE);
    EXPECT_EQ(bool(SharedSession), !gone);
  }
  EXPECT_EQ(Stored("I/O address"), address);
  EXPECT_TRUE(responder_.boxes.empty());
}

// Without the discovery control there is nothing to find: the user is told, and the
// current address is checked again as after a Cancel.
TEST_F(CaptureDialog, FindInstrumentWithoutTheDiscoveryControlReportsAndChecksAgain) {
  SimProcess sim({"--port", "0"});
  Store("I/O address", sim.TcpAddress());
  frmSC_7612A* d = Dialog();
  ASSERT_TRUE(d);
  const std::string control = "HKEY_CLASSES_ROOT\\QrlDiscovery.QrlDiscoveryCtl";
  ASSERT_EQ(com::registry::DeleteTree(control), ERROR_SUCCESS);
  responder_.Queue("frmSC_7612A", [&](ui::Form& f) {
    SelectSetIoPage(f);
    f.Click("cmdFindInstrument");
    EXPECT_EQ(TextOf(f, "lblConnected"), "Connected");
    f.Click("cmdOK");
  });
  d->showDialog(VARIANT_TRUE);
  EXPECT_EQ(RegisterServers(), "");
  EXPECT_EQ(responder_.modals, std::vector<std::string>{"frmSC_7612A"});
  ASSERT_EQ(responder_.boxes.size(), 1u);
  EXPECT_EQ(responder_.boxes[0].title, "Pellion");
  EXPECT_EQ(responder_.boxes[0].icon, ui::Critical);
  EXPECT_NE(responder_.boxes[0].text.find("discovery control"), std::string::npos)
      << responder_.boxes[0].text;
  ASSERT_TRUE(SharedSession);
}

}  // namespace
}  // namespace dialogtest
