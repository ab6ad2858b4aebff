/*
 * Holds the four frame settings of the SerialSettings object and checks each value as it is put,
 * through the shared Put helper. A refused value becomes a COM error carrying its reason; only
 * ISerialSettings claims error info.
 */
#include "discovery/serial_settings.h"

#include <string>

#include "com/errorinfo.h"
#include "com/out_param.h"

namespace discovery {
namespace {

// A value outside the range is refused at once, with what the range is, rather than at
// the serial open much later.
HRESULT Put(LONG* held, LONG value, bool ok, const char* name, const char* allowed) {
  // The message names the property, the value and the allowed range, e.g. "DataBits cannot be 9:
  // it is 5, 6, 7 or 8"; the held value stays unchanged.
  if (!ok)
    return com::SetError(E_INVALIDARG,
                         std::string(name) + " cannot be " + std::to_string(value) + ": " + allowed,
                         kSource);
  *held = value;
  return S_OK;
}

}  // namespace

const InterfaceEntry* SerialSettingsObject::InterfaceTable() {
  // ISerialSettings and IDispatch resolve to the same interface offset; the null row ends the
  // table.
  static const InterfaceEntry table[] = {
      {&IID_ISerialSettings, InterfaceOffset<SerialSettingsObject, ISerialSettings>()},
      {&IID_IDispatch, InterfaceOffset<SerialSettingsObject, ISerialSettings>()},
      {&IID_ISupportErrorInfo, InterfaceOffset<SerialSettingsObject, ISupportErrorInfo>()},
      {nullptr, 0}};
  return table;
}

HRESULT SerialSettingsObject::UpdateRegistry(BOOL doRegister) {
  return ModuleUpdateRegistryFromResource(&DiscoveryModule, 102, doRegister);
}

HRESULT SerialSettingsObject::get_BaudRate(LONG* value) {
  return com::ReturnValue(baudRate_, value);
}
HRESULT SerialSettingsObject::put_BaudRate(LONG value) {
  return Put(&baudRate_, value, value > 0, "BaudRate",
             "it is a positive number of bits per second");
}
HRESULT SerialSettingsObject::get_DataBits(LONG* value) {
  return com::ReturnValue(dataBits_, value);
}
HRESULT SerialSettingsObject::put_DataBits(LONG value) {
  return Put(&dataBits_, value, value >= 5 && value <= 8, "DataBits", "it is 5, 6, 7 or 8");
}
HRESULT SerialSettingsObject::get_Parity(LONG* value) { return com::ReturnValue(parity_, value); }
HRESULT SerialSettingsObject::put_Parity(LONG value) {
  // Only the single-bit values 1, 2 and 4 pass; a combination such as 3 is refused.
  return Put(&parity_, value, value == kParityOdd || value == kParityEven || value == kParityNone,
             "Parity", "it is 1 (odd), 2 (even) or 4 (none)");
}
HRESULT SerialSettingsObject::get_StopBits(LONG* value) {
  return com::ReturnValue(stopBits_, value);
}
HRESULT SerialSettingsObject::put_StopBits(LONG value) {
  return Put(&stopBits_, value, value == 1 || value == 2, "StopBits", "it is 1 or 2");
}

HRESULT SerialSettingsObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ISerialSettings ? S_OK : S_FALSE;
}

}  // namespace discovery
