// The Find Instrument dialog: a window around the instrument maker's discovery control, in
// which the user finds and connects an instrument; Close hands that session's address back
// to the capture dialog.
#pragma once

#include <string>
#include <vector>

#include "QrlDiscovery.h"
#include "com/ptr.h"
#include "ui/ui.h"

class frmFindInstrument_2 : public ui::Form {
 public:
  frmFindInstrument_2();
  ~frmFindInstrument_2() override;

  HRESULT get_cancel(VARIANT_BOOL* value);
  // "The address found by the instrument discovery dialog."
  HRESULT get_ioAddress(std::string* address);

  // Makes the window, whose load prepares the discovery, and shows it modally, owned by
  // `owner`; the control's address field starts with `currentAddress`. When the discovery
  // control cannot be created the window is closed again unseen and the failure returned
  // (error information set).
  HRESULT ShowFor(ui::Form* owner, const std::string& currentAddress = "");

  // The window's discovery control; null while the window is not loaded or the control
  // could not be created.
  IQrlDiscoveryCtl* DiscoveryControl() const { return QrlDiscoveryCtl1.Get(); }

  // The supported model numbers, rebuilt at each load.
  const std::vector<std::string>& Models() const { return ModelList; }

 protected:
  void CreateControls() override;
  void OnLoad() override;
  void OnUnload() override;
  // The setup's pause, with the wait pointer showing; blocks the thread.
  virtual void Pause(DWORD milliseconds);

 private:
  void SetupDiscovery();
  void cmdOK_Click();
  void cmdCancel_Click();

  VARIANT_BOOL cancel = VARIANT_FALSE;
  std::string ioAddress;
  std::vector<std::string> ModelList;
  com::ComPtr<IDiscoveryContext> context_;

  com::ComPtr<IQrlDiscoveryCtl> QrlDiscoveryCtl1;
  std::string startAddress_;
  HRESULT controlResult_ = S_OK;
  std::string controlError_;
};

// The component's one Find Instrument dialog, made on first use and kept for the
// component's life; its window exists only while it is in use.
frmFindInstrument_2& FindInstrumentDialog();
