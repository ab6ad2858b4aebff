// The capture dialog: the user confirms the instrument's I/O address before a screen
// capture, or finds another instrument. It keeps the address and its own position in the
// per-user settings, checks the address's instrument and lets OK through only while the
// last check passed.
#pragma once

#include <string>

#include "com/base.h"
#include "ui/ui.h"

class frmSC_7612A : public ui::Form {
 public:
  // Where the settings live: HKEY_CURRENT_USER\Software\<application>\<section>.
  static constexpr char kApplication[] = "Quorell\\Orvana\\Scrivo";
  static constexpr char kSection[] = "7612A/13B";
  static constexpr char kAddressKey[] = "I/O address";
  static constexpr char kLeftKey[] = "Left";
  static constexpr char kTopKey[] = "top";
  static constexpr char kDefaultAddress[] = "GPIB::17";
  static constexpr double kDefaultPosition = 800;  // twips, for "Left" and "top"

  enum Page { kInstrumentPage = 0, kSetIoPage = 1 };

  frmSC_7612A();
  ~frmSC_7612A() override;

  // Reads the settings, places the window and checks the stored address's instrument.
  // Runs once, when the dialog is made (CurrentCaptureDialog does it); a failure of the
  // settings store is the result, with error information set.
  HRESULT Initialize();

  // "True when user cancels operation"
  HRESULT get_cancel(VARIANT_BOOL* value);
  HRESULT put_cancel(VARIANT_BOOL value);
  HRESULT put_RegistryKey(const std::string& key);
  HRESULT get_RegistryKey(std::string* key);
  HRESULT get_hasInstrumentID(VARIANT_BOOL* value);
  // "The IO address from registry or from user"
  HRESULT get_InstrumentAddress(std::string* address);
  // "Opens the user interface as a hidden form, or as a dialog"
  HRESULT showDialog(VARIANT_BOOL doShow);

  // What the dialog shows now.
  int SelectedPage() const { return page_; }
  bool Connected() const { return connected_; }

 protected:
  void CreateControls() override;
  void OnUnload() override;

 private:
  HRESULT LoadDialogSettings();
  HRESULT SaveDialogSettings();
  void cmdOK_Click();
  void cmdCancel_Click();
  void cmdFindInstrument_Click();

  void SelectPage(int page);
  void SetAddress(const std::string& address);
  void ShowConnection(bool connected);

  VARIANT_BOOL cancel_ = VARIANT_FALSE;
  std::string appName_;
  // The window's state, kept here as well as in its controls so that it outlives the
  // window (Cancel closes it) and a new window shows it again.
  std::string address_;
  bool connected_ = false;
  std::string connection_;         // "Connected", "Not Connected", or empty before the check
  std::string instrumentMessage_;  // set by the initialisation
  int page_ = kInstrumentPage;
  double left_ = kDefaultPosition, top_ = kDefaultPosition;
};

// The process-wide current capture dialog: made and initialised on first use; a failure
// of initialisation is the result (error information set), no dialog kept.
HRESULT CurrentCaptureDialog(frmSC_7612A** dialog);
// The next use makes and initialises a new one. Nothing is saved and nothing the user
// sees closes: the dialog is hidden or closed whenever it is released.
void ReleaseCaptureDialog();
