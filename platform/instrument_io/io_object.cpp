/*
 * Exposes instrument-session opening as a COM object. Both public open methods lead into Open: it
 * converts the BSTR address to ISO 8859-1 bytes, sets alias lookup and serial settings on
 * OpenOptions, and wraps the transport from OpenSessionCore in a SessionObject. The serial
 * settings are either one caller-given frame used for every port or read per port from settings.
 * Exceptions never cross the COM boundary: they become HRESULTs with error info through
 * com::SetError. InterfaceTable maps interface IDs to offsets, and IDispatch is answered by the
 * IInstrumentIO part.
 */
#include "instrument_io/io_object.h"

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "instrument_io/read_formatted.h"
#include "instrument_io/session_object.h"
#include "instrument_io/settings.h"

namespace instrument_io {

const InterfaceEntry* InstrumentIOObject::InterfaceTable() {
  // The table ends with a null entry, and IDispatch shares the IInstrumentIO offset, since that is
  // the dual interface.
  static const InterfaceEntry table[] = {
      {&IID_IInstrumentIO, InterfaceOffset<InstrumentIOObject, IInstrumentIO>()},
      {&IID_IDispatch, InterfaceOffset<InstrumentIOObject, IInstrumentIO>()},
      {&IID_IInstrumentIOSerial, InterfaceOffset<InstrumentIOObject, IInstrumentIOSerial>()},
      {&IID_ISupportErrorInfo, InterfaceOffset<InstrumentIOObject, ISupportErrorInfo>()},
      {nullptr, 0}};
  return table;
}

HRESULT InstrumentIOObject::UpdateRegistry(BOOL doRegister) {
  return ModuleUpdateRegistryFromResource(&InstrumentIOModule, 101, doRegister);
}

HRESULT InstrumentIOObject::OpenSession(BSTR address, InstrumentSession** session) {
  return Open(address, nullptr, session);
}

HRESULT InstrumentIOObject::OpenSessionWithFrame(BSTR address, LONG baudRate, LONG dataBits,
                                                 LONG parity, LONG stopBits,
                                                 InstrumentSession** session) {
  // The out pointer is nulled first, so that every failure below leaves the caller with no
  // session.
  if (!session) return E_POINTER;
  *session = nullptr;
  // Checked here as well as at the serial open, so that a wrong frame is an error on
  // every link rather than only once a serial port is reached.
  if (baudRate <= 0 || dataBits < 5 || dataBits > 8 || parity < 0 || parity > 2 ||
      (stopBits != 1 && stopBits != 2))
    return com::SetError(IO_E_ARGUMENT,
                         "unsupported serial frame: " + std::to_string(baudRate) + " baud, " +
                             std::to_string(dataBits) + " data bits, parity " +
                             std::to_string(parity) + ", " + std::to_string(stopBits) +
                             " stop bits (data bits 5-8, parity 0 none, 1 odd, 2 even, "
                             "stop bits 1 or 2)",
                         "Quorell.InstrumentIO");
  SerialSettings frame;
  frame.baudRate = baudRate;
  frame.dataBits = dataBits;
  frame.parity = parity;
  frame.stopBits = stopBits;
  return Open(address, &frame, session);
}

HRESULT InstrumentIOObject::Open(BSTR address, const SerialSettings* frame,
                                 InstrumentSession** session) {
  if (!session) return E_POINTER;
  *session = nullptr;
  std::string text;
  // A character outside ISO 8859-1 makes the conversion fail, and the call returns before anything
  // is opened.
  if (!BstrToBytes(address, SysStringLen(address), &text))
    return com::SetError(IO_E_ADDRESS, std::string_view("the I/O address holds a character "
                                                        "outside ISO 8859-1"));
  try {
    OpenOptions options;
    options.resolveAlias = LookUpAlias;
    // With a frame, each serial port gets that same frame whatever its name; without one, each
    // port's settings are read by name.
    if (frame)
      options.serialSettings = [frame](const std::string&) { return *frame; };
    else
      options.serialSettings = ReadSerialSettings;
    return SessionObject::Create(OpenSessionCore(text, options), session);
  } catch (const IoError& e) {
    return com::SetError(e.number(), std::string_view(e.what()), "Quorell.InstrumentIO");
  } catch (const std::exception& e) {
    return com::SetError(E_FAIL, std::string_view(e.what()), "Quorell.InstrumentIO");
  }
}

HRESULT InstrumentIOObject::InterfaceSupportsErrorInfo(REFIID riid) {
  // Only the two open interfaces report rich error info; IDispatch and ISupportErrorInfo
  // themselves get S_FALSE.
  return riid == IID_IInstrumentIO || riid == IID_IInstrumentIOSerial ? S_OK : S_FALSE;
}

}  // namespace instrument_io
