// The discovery library and the instrument I/O library registered by regsvr in a private
// registry, the dialog toolkit's application with a responder that records every message
// box and modal window, and small helpers around the objects.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "InstrumentIO.h"
#include "QrlDiscovery.h"
#include "com/activation.h"
#include "com/collection.h"
#include "com/errorinfo.h"
#include "com/ptr.h"
#include "support/call_outcome.h"
#include "support/registered_servers.h"
#include "ui/embedded_control.h"
#include "ui/ui.h"

namespace disctest {

inline const std::string kDiscoveryLibrary = SCRIVO_LIB_DIR "/libQrlDiscovery.so";
inline const std::string kIoLibrary = SCRIVO_LIB_DIR "/libInstrumentIO.so";

// Answers every message box with its default button and every modal window by leaving it
// to the batch rule, and remembers what it saw: the control itself shows neither.
class Recorder : public ui::Responder {
 public:
  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override {
    seen.push_back("box: " + box.text);
    return box.defaultAnswer;
  }
  void OnModal(ui::Form& form) override { seen.push_back("modal: " + form.Title()); }
  std::vector<std::string> seen;
};

inline Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

class RegisteredServers : public ::testing::Environment {
 public:
  void SetUp() override {
    servers_.emplace(std::vector<std::string>{kIoLibrary, kDiscoveryLibrary});
    ASSERT_EQ(servers_->error(), "");
    ui::EnsureApplication();
    ui::SetResponder(&TheRecorder());
  }
  void TearDown() override {
    EXPECT_TRUE(TheRecorder().seen.empty()) << TheRecorder().seen.front();
    ui::SetResponder(nullptr);
    servers_.reset();
  }

 private:
  std::optional<testsupport::RegisteredServers> servers_;
};

using testsupport::Failure;
using testsupport::Outcome;

template <class T>
com::ComPtr<T> Create(const CLSID& clsid, const IID& iid) {
  com::ComPtr<T> object;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.PutVoid());
  EXPECT_EQ(hr, S_OK) << Outcome(hr).description;
  return object;
}

inline com::ComPtr<IDiscoveryContext> NewContext() {
  return Create<IDiscoveryContext>(CLSID_DiscoveryContext, IID_IDiscoveryContext);
}
inline com::ComPtr<ISerialSettings> NewSerialSettings() {
  return Create<ISerialSettings>(CLSID_SerialSettings, IID_ISerialSettings);
}
inline com::ComPtr<IQrlDiscoveryCtl> NewControl() {
  return Create<IQrlDiscoveryCtl>(CLSID_QrlDiscoveryCtl, IID_IQrlDiscoveryCtl);
}

inline com::ComPtr<IDispatch> NewCollection() {
  com::ComPtr<IDispatch> c;
  EXPECT_EQ(com::CreateCollection(c.Put()), S_OK);
  return c;
}

// A member of an automation object by name.
inline HRESULT Invoke(IDispatch* object, const char16_t* name, WORD flags,
                      std::vector<com::Variant> args, VARIANT* result = nullptr) {
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed;  // automation passes arguments last first
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*it->Get());
  DISPID named = DISPID_PROPERTYPUT;
  bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()),
                    put ? 1u : 0u};
  return object->Invoke(id, GUID_NULL, 0, flags, &params, result, nullptr, nullptr);
}

inline com::Variant Object(IUnknown* object) {
  com::Variant v;
  v->vt = VT_DISPATCH;
  IDispatch* d = nullptr;
  object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
  v->pdispVal = d;
  return v;
}

inline void Add(IDispatch* collection, com::Variant item, const std::string& key) {
  ASSERT_EQ(Invoke(collection, u"Add", DISPATCH_METHOD,
                   {std::move(item), com::Variant::FromText(std::string_view(key))}),
            S_OK);
}

inline LONG Count(IDispatch* collection) {
  com::Variant count;
  EXPECT_EQ(Invoke(collection, u"Count", DISPATCH_PROPERTYGET, {}, count.Put()), S_OK);
  return count->lVal;
}

// Whether two pointers are one object (the same IUnknown).
inline bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  com::ComPtr<IUnknown> ua, ub;
  a->QueryInterface(IID_IUnknown, ua.PutVoid());
  b->QueryInterface(IID_IUnknown, ub.PutVoid());
  return ua.Get() == ub.Get();
}

struct Frame {
  LONG baud, dataBits, parity, stopBits;
};

// A context as the Find Instrument dialog builds it: class "Analyzer", the models 7612A and
// 7613B, and an RS232 SerialSettings (the dialog's 9600, 8, 4, 1 unless told otherwise).
inline com::ComPtr<IDiscoveryContext> AnalyzerContext(std::optional<Frame> rs232 = Frame{9600, 8, 4,
                                                                                         1}) {
  auto context = NewContext();
  EXPECT_EQ(context->put_InstrumentClass(com::BStr("Analyzer").Get()), S_OK);
  EXPECT_EQ(context->putref_SupportedModels(NewCollection().Get()), S_OK);
  com::ComPtr<IDispatch> models;
  EXPECT_EQ(context->get_SupportedModels(models.Put()), S_OK);
  for (const char* m : {"7612A", "7613B"}) Add(models.Get(), com::Variant::FromText(m), m);
  EXPECT_EQ(context->putref_InterfaceSettings(NewCollection().Get()), S_OK);
  if (rs232) {
    auto serial = NewSerialSettings();
    EXPECT_EQ(serial->put_BaudRate(rs232->baud), S_OK);
    EXPECT_EQ(serial->put_DataBits(rs232->dataBits), S_OK);
    EXPECT_EQ(serial->put_Parity(rs232->parity), S_OK);
    EXPECT_EQ(serial->put_StopBits(rs232->stopBits), S_OK);
    com::ComPtr<IDispatch> settings;
    EXPECT_EQ(context->get_InterfaceSettings(settings.Put()), S_OK);
    Add(settings.Get(), Object(serial.Get()), "RS232");
  }
  return context;
}

}  // namespace disctest
