/*
 * Holds the bodies of the add-in object's properties and methods. Most getters hand a stored field
 * back through the com Return helpers, as a variant copy, a new string or a plain value, and most
 * setters just store what the host passes. The fields are filled by the host's setters and by
 * GetDataFromInstrument; this code only reads them back. Two names change with state:
 * ModifiedMenuName follows the model that the last identity query reported, and Version is read
 * from the module's version resource on each call.
 */
#include "add_in.h"

#include <new>
#include <string_view>

#include "com/module.h"
#include "com/out_param.h"
#include "com/variant.h"
#include "shared/values.h"

using com::ReturnCopy;
using com::ReturnText;
using com::ReturnValue;

namespace {

// Fixed menu text. get_MenuName always returns it, and get_ModifiedMenuName returns it while no
// model has been reported.
constexpr char kMenuName[] = "7612A/13B";

// major.minor of the module's own file version, as the host shows it ("1.0").
std::string VersionText() {
  auto info = com::ReadVersionInfo(TavenorModule.module);
  // A module without readable version information reports "0.0" rather than failing the call.
  if (!info) return "0.0";
  // std::to_string and the concatenation can throw bad_alloc; get_Version turns that into
  // E_OUTOFMEMORY.
  return std::to_string(info->fileVersion[0]) + "." + std::to_string(info->fileVersion[1]);
}

}  // namespace

const InterfaceEntry* IScrivo::InterfaceTable() {
  // The null row ends the table. Both _IScrivo identities point at the same offset, so a query for
  // either returns the same interface pointer.
  static const InterfaceEntry table[] = {
      {&IID__IScrivo, InterfaceOffset<IScrivo, _IScrivo>()},
      {&IID_IScrivo___v0, InterfaceOffset<IScrivo, _IScrivo>()},
      {&IID_IDispatch, InterfaceOffset<IScrivo, IDispatch>()},
      {nullptr, 0},
  };
  return table;
}

HRESULT IScrivo::UpdateRegistry(BOOL doRegister) {
  return ModuleUpdateRegistryFromResource(&TavenorModule, 101, doRegister, nullptr);
}

HRESULT IScrivo::get_PictureBMP(IDispatch** value) {
  return com::ReturnInterface(PictureBMP, value);
}

HRESULT IScrivo::get_HPPCLData(VARIANT* value) { return ReturnCopy(HPPCLData, value); }
HRESULT IScrivo::get_HPGL2Data(VARIANT* value) { return ReturnCopy(HPGL2Data, value); }
HRESULT IScrivo::get_XYDescription(BSTR* value) { return ReturnText(XYDescription, value); }
HRESULT IScrivo::get_xyData(VARIANT* value) { return ReturnCopy(xyData, value); }

// Kept by reference: an object stays the caller's object. Anything else is kept as a copy,
// and a by-reference form as the value it points at, which outlives the caller's variable.
HRESULT IScrivo::putref_yData(VARIANT value) {
  com::Variant held;
  HRESULT hr = VariantCopyInd(held.Get(), &value);
  // The copy is built in a local first, so a failed copy leaves the previous yData in place.
  if (FAILED(hr)) return hr;
  yData = std::move(held);
  return S_OK;
}

HRESULT IScrivo::get_yData(VARIANT* value) { return ReturnCopy(yData, value); }

HRESULT IScrivo::put_ActionType(LONG value) {
  ActionType = value;
  return S_OK;
}

HRESULT IScrivo::get_ActionType(LONG* value) { return ReturnValue(ActionType, value); }

HRESULT IScrivo::put_showDialog(VARIANT_BOOL value) {
  showDialog = value;
  return S_OK;
}

HRESULT IScrivo::get_showDialog(VARIANT_BOOL* value) { return ReturnValue(showDialog, value); }

HRESULT IScrivo::put_RegistryKey(BSTR value) {
  try {
    // A null BSTR becomes an empty key, because SysStringLen returns 0 for null. The conversion
    // finishes before the assignment, so a bad_alloc leaves RegistryKey unchanged.
    RegistryKey = com::Utf16ToUtf8(std::u16string_view(value ? value : u"", SysStringLen(value)));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT IScrivo::get_Preamble(VARIANT* value) { return ReturnCopy(Preamble, value); }
HRESULT IScrivo::get_BMPfilePath(BSTR* value) { return ReturnText(BMPfilePath, value); }

HRESULT IScrivo::get_ModifiedMenuName(BSTR* value) {
  // ReportedModel is filled by the identity query of a data request, so a host sees the
  // instrument's model once a request has read it.
  return ReturnText(ReportedModel.empty() ? std::string_view(kMenuName) : ReportedModel, value);
}

HRESULT IScrivo::get_InstrumentModelNumber(BSTR* value) {
  // Always answers with an empty string.
  return ReturnText(std::string_view(), value);
}

HRESULT IScrivo::get_DataType(LONG* value) { return ReturnValue(DataType, value); }

HRESULT IScrivo::put_CountryCode(LONG value) {
  CountryCode = value;
  return S_OK;
}

HRESULT IScrivo::get_MenuName(BSTR* value) { return ReturnText(kMenuName, value); }

HRESULT IScrivo::get_cancel(VARIANT_BOOL* value) { return ReturnValue(cancel, value); }

// Reserved for later use: only action 1 has an answer, and arg is left as it came.
HRESULT IScrivo::Execute(LONG Action, VARIANT* arg, BSTR* value) {
  return ReturnText(Action == 1 ? std::string_view(kDialogFont) : std::string_view(), value);
}

HRESULT IScrivo::get_Version(BSTR* value) {
  try {
    // Catches the allocation failure from VersionText so that no exception crosses the interface.
    return ReturnText(VersionText(), value);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT IScrivo::get_SupportedInstruments(BSTR* value) {
  return ReturnText(kSupportedModels, value);
}
