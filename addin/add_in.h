// The add-in object IScrivo: what the host sees of the component. It keeps the host's
// settings and the outcome of the last data request; GetDataFromInstrument runs a request.
#pragma once

#include <string>

#include "Tavenor.h"
#include "com/ptr.h"
#include "server/dispatch.h"
#include "server/module.h"

// The module state of this library (one per loaded copy).
extern ModuleState TavenorModule;
// The type information of _IScrivo, from the type library the module carries.
extern com::server::TypeInfoHolder<&TavenorModule> ScrivoTypeInfo;

class IScrivo : public com::DispatchImpl<_IScrivo, &ScrivoTypeInfo> {
 public:
  // _IScrivo (also under its earlier identity), IDispatch; IUnknown by the first.
  static const InterfaceEntry* InterfaceTable();
  // The class's registration routine: registry script 101, no substitutions but the path.
  static HRESULT UpdateRegistry(BOOL doRegister);

  HRESULT STDMETHODCALLTYPE get_PictureBMP(IDispatch** value) override;
  HRESULT STDMETHODCALLTYPE get_HPPCLData(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE get_HPGL2Data(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE get_XYDescription(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_xyData(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE putref_yData(VARIANT value) override;
  HRESULT STDMETHODCALLTYPE get_yData(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE put_ActionType(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_ActionType(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_showDialog(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_showDialog(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_RegistryKey(BSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Preamble(VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE get_BMPfilePath(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_ModifiedMenuName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetDataFromInstrument() override;
  HRESULT STDMETHODCALLTYPE get_InstrumentModelNumber(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_DataType(LONG* value) override;
  HRESULT STDMETHODCALLTYPE put_CountryCode(LONG value) override;
  HRESULT STDMETHODCALLTYPE get_MenuName(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_cancel(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE Execute(LONG Action, VARIANT* arg, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_SupportedInstruments(BSTR* value) override;

  // DataType of a picture, handed over as the bitmap file that BMPfilePath names.
  static constexpr LONG kPictureDataType = 32;

 private:
  // One data request from the dialog to the capture (data_request.cpp).
  void RunDataRequest();

  // Fields, in the order the host's documentation gives them.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  LONG CountryCode = 0;
  LONG DataType = kPictureDataType;
  std::string ReportedModel;
  com::Variant Preamble;
  std::string RegistryKey = "Quorell\\Orvana";
  VARIANT_BOOL showDialog = VARIANT_FALSE;
  LONG ActionType = 1;
  com::Variant yData;
  com::Variant xyData;
  std::string XYDescription;
  com::Variant HPGL2Data;
  com::Variant HPPCLData;
  com::ComPtr<IDispatch> PictureBMP;  // a picture object; nothing ever sets one
  std::string BMPfilePath;
};
