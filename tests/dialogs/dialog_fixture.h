// What the dialog tests share: one private registry with the instrument I/O and discovery
// servers registered, a responder that answers every box and modal window, the settings
// the dialogs keep, and instrument addresses that pass, fail at once, or stay silent.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/modUtilities7612.h"
#include "com/ptr.h"
#include "dialogs/frmSC_7612A.h"
#include "ui/ui.h"

namespace dialogtest {

inline const std::string kSettingsKey =
    "HKEY_CURRENT_USER\\Software\\Quorell\\Orvana\\Scrivo\\7612A/13B";

// A box as it was shown.
struct Box {
  std::string title, text;
  ui::Icon icon;
  ui::Buttons buttons;
};

// Records every box (answering each with `answer`) and hands each modal window to the next
// action queued for its form's name; a window with none queued is left to the batch rule.
class ScriptedResponder : public ui::Responder {
 public:
  using Action = std::function<void(ui::Form&)>;

  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override;
  void OnModal(ui::Form& form) override;

  void Queue(const std::string& formName, Action action) {
    actions[formName].push_back(std::move(action));
  }

  ui::Answer answer = ui::OK;
  std::vector<Box> boxes;
  std::vector<std::string> modals;  // form names, in the order shown
  std::map<std::string, std::deque<Action>> actions;
};

// Registers the instrument I/O and discovery servers with regsvr into the registry that
// COMRT_REGISTRY names, as an installation would; empty text, or what went wrong.
std::string RegisterServers();
// What the test program's registration said (empty text when it went well).
std::string& RegistrationFailure();

// The stored setting, nullopt when absent.
std::optional<std::string> Stored(const std::string& key);
void Store(const std::string& key, const std::string& value);
// Every value under the dialog's settings key, "name=text", sorted.
std::vector<std::string> AllStored();

// An address where nothing listens: a connection is refused at once.
std::string RefusedAddress();

// An address that takes connections and never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string Address() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Each test starts with an empty settings key, no shared session, no current dialog, and
// the responder installed.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The current capture dialog, made now if there is none; fails the test on an error.
  frmSC_7612A* Dialog();

  ScriptedResponder responder_;
};

// As a user connects an instrument in the Find Instrument dialog's discovery control: types
// its address, presses Connect.
void ConnectInControl(ui::Form& find, const std::string& address);

// The capture dialog's address and cancel as the driver reads them.
std::string Address(frmSC_7612A* d);
VARIANT_BOOL Cancel(frmSC_7612A* d);
bool OkEnabled(ui::Form& form);
void SelectSetIoPage(ui::Form& form);

// The text of a named label or button of a loaded form.
std::string TextOf(ui::Form& form, const std::string& control);
// A control's rectangle relative to the window's client area, in pixels.
QRect PlaceOf(ui::Form& form, const std::string& control);
QRect PixelsOf(ui::Twips at);

}  // namespace dialogtest
