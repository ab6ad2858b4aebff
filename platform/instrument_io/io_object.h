// The InstrumentIO object: opens sessions on addresses and aliases.
#pragma once

#include "InstrumentIO.h"
#include "instrument_io/module.h"
#include "instrument_io/transport.h"

namespace instrument_io {

// The COM class behind InstrumentIO: a dispatch implementation of IInstrumentIO, plus the
// serial-frame open interface and error-info support. Its static table and registry hook serve the
// module's class factory.
class InstrumentIOObject : public com::DispatchImpl<IInstrumentIO, &InstrumentIOTypeInfo>,
                           public IInstrumentIOSerial,
                           public ISupportErrorInfo {
 public:
  static const InterfaceEntry* InterfaceTable();
  static HRESULT UpdateRegistry(BOOL doRegister);

  HRESULT STDMETHODCALLTYPE OpenSession(BSTR address, InstrumentSession** session) override;
  HRESULT STDMETHODCALLTYPE OpenSessionWithFrame(BSTR address, LONG baudRate, LONG dataBits,
                                                 LONG parity, LONG stopBits,
                                                 InstrumentSession** session) override;
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 private:
  // Shared path of both opens; a null frame means serial settings are read per port from settings.
  HRESULT Open(BSTR address, const SerialSettings* frame, InstrumentSession** session);
};

}  // namespace instrument_io
