// A form laid out as the capture dialog is: a two-page tab control, labels (one in its own
// font), a button on a page, OK (default) and Cancel (cancel), a focus order. It records
// its events.
#pragma once

#include <string>
#include <vector>

#include "ui/ui.h"

namespace testsupport {

class SampleForm : public ui::Form {
 public:
  SampleForm(std::string name = "frmSample", std::string title = "Quorell Screen Capture")
      : Form(std::move(name), std::move(title), 8160, 4890) {}

  std::vector<std::string> events;
  // What the buttons do; by default OK hides the window and Cancel closes it.
  std::function<void()> onOK = [this] { Hide(); };
  std::function<void()> onCancel = [this] { Close(); };
  std::function<void()> onFind = [] {};
  QTabWidget* tabs = nullptr;

 protected:
  void CreateControls() override {
    events.push_back("CreateControls");
    tabs = AddTabs("SSTab1", {0, 0, 8165, 4215}, {"Instrument", "Set I/O"});
    QWidget* instrument = tabs->widget(0);
    QWidget* setIO = tabs->widget(1);
    AddLabel(instrument, "lblInstrMsg", {720, 1080, 5295, 855},
             "This Add-In supports the 7612A and 7613A for capturing a screen image.");
    AddLabel(instrument, "Label3", {720, 2280, 6855, 975}, "Click on OK to get the screen image.");
    AddLabel(setIO, "Label5", {720, 1200, 1695, 255}, "I/O address:");
    AddLabel(setIO, "lblAddress", {720, 1440, 5295, 375}, "GPIB::17");
    AddLabel(setIO, "lblConnected", {3360, 2280, 4575, 615}, "Not Connected",
             ui::Font{"MS Sans Serif", 13.5});
    QPushButton* find = AddButton(setIO, "cmdFindInstrument", {5520, 3480, 2175, 495},
                                  "Find Instrument", ui::Role::None, [this] {
                                    events.push_back("Find");
                                    onFind();
                                  });
    QPushButton* ok =
        AddButton(nullptr, "cmdOK", {5040, 4320, 1455, 495}, "OK", ui::Role::Default, [this] {
          events.push_back("OK");
          onOK();
        });
    QPushButton* cancel = AddButton(nullptr, "cmdCancel", {6600, 4320, 1455, 495}, "Cancel",
                                    ui::Role::Cancel, [this] {
                                      events.push_back("Cancel");
                                      onCancel();
                                    });
    SetFocusOrder({tabs, ok, cancel, find});
  }
  void OnLoad() override { events.push_back("Load"); }
  void OnUnload() override { events.push_back("Unload"); }
};

}  // namespace testsupport
