// SerialSettings: the frame of a serial (RS-232) link, as the control applies it when it
// opens a serial address. Parity numbers one bit per choice: 1 odd, 2 even, 4 none.
#pragma once

#include "discovery/module.h"

namespace discovery {

inline constexpr LONG kParityOdd = 1;
inline constexpr LONG kParityEven = 2;
inline constexpr LONG kParityNone = 4;

class SerialSettingsObject : public com::DispatchImpl<ISerialSettings, &SerialSettingsTypeInfo>,
                             public ISupportErrorInfo {
 public:
  static const InterfaceEntry* InterfaceTable();
  static HRESULT UpdateRegistry(BOOL doRegister);

  HRESULT STDMETHODCALLTYPE get_BaudRate(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_BaudRate(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_DataBits(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_DataBits(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_Parity(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_Parity(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_StopBits(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_StopBits(LONG value) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  LONG baudRate_ = 9600;
  LONG dataBits_ = 8;
  LONG parity_ = kParityNone;
  LONG stopBits_ = 1;
};

}  // namespace discovery
