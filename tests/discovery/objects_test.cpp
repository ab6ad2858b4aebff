// The discovery library's objects as the Find Instrument dialog uses them: created by class
// identity and ProgID, the context's members read back as set (the collections as the very
// objects that were set), the serial settings' values and ranges, the control's options and
// context.
#include "discovery_fixture.h"

using namespace disctest;
using com::BStr;
using com::ComPtr;
using com::Variant;

namespace {

const auto* const kServers = ::testing::AddGlobalTestEnvironment(new RegisteredServers);

TEST(DiscoveryObjects, CreatedByClassIdentityAndProgId) {
  struct Class {
    const char16_t* progId;
    CLSID clsid;
    IID iid;
  } classes[] = {
      {u"QrlDiscovery.DiscoveryContext", CLSID_DiscoveryContext, IID_IDiscoveryContext},
      {u"QrlDiscovery.SerialSettings", CLSID_SerialSettings, IID_ISerialSettings},
      {u"QrlDiscovery.QrlDiscoveryCtl", CLSID_QrlDiscoveryCtl, IID_IQrlDiscoveryCtl},
  };
  for (const Class& c : classes) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK);
    EXPECT_EQ(clsid, c.clsid);
    auto object = Create<IUnknown>(c.clsid, c.iid);
    ASSERT_TRUE(object);
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(object.As(IID_IDispatch, &dispatch), S_OK);
  }
  EXPECT_EQ(CLSID_DiscoveryContext, com::Guid("{CC2CD0E0-7135-11D4-98C5-080009C12B46}"));
  EXPECT_EQ(IID_IDiscoveryContext, com::Guid("{802DB2CB-90EA-11D4-98E1-00108301CB39}"));
  EXPECT_EQ(CLSID_SerialSettings, com::Guid("{D13BFE71-79A8-48FF-B8FE-D62A56D3513E}"));
  EXPECT_EQ(IID_ISerialSettings, com::Guid("{56FED3AD-8CDB-45A2-9BCC-2FB10FEF533A}"));
  ComPtr<IEmbeddedControl> embedded;
  EXPECT_EQ(NewControl().As(IID_IEmbeddedControl, &embedded), S_OK);
}

TEST(DiscoveryObjects, ContextMembersReadBackAsSet) {
  auto context = NewContext();
  // Fresh: no class, two empty collections, no session.
  BStr cls;
  ASSERT_EQ(context->get_InstrumentClass(cls.Put()), S_OK);
  EXPECT_TRUE(cls.Empty());
  ComPtr<IDispatch> models, settings, session;
  ASSERT_EQ(context->get_SupportedModels(models.Put()), S_OK);
  ASSERT_EQ(context->get_InterfaceSettings(settings.Put()), S_OK);
  ASSERT_TRUE(models && settings);
  EXPECT_FALSE(SameObject(models.Get(), settings.Get()));
  EXPECT_EQ(Count(models.Get()), 0);
  EXPECT_EQ(Count(settings.Get()), 0);
  ASSERT_EQ(context->get_ConnectedSession(session.Put()), S_OK);
  EXPECT_FALSE(session);

  ASSERT_EQ(context->put_InstrumentClass(BStr("Analyzer").Get()), S_OK);
  ASSERT_EQ(context->get_InstrumentClass(cls.Put()), S_OK);
  EXPECT_EQ(cls.Utf8(), "Analyzer");

  // Each collection reads back as the object that was set, so what is added to the one
  // read back is in the one that was set.
  auto setModels = NewCollection(), setSettings = NewCollection();
  ASSERT_EQ(context->putref_SupportedModels(setModels.Get()), S_OK);
  ASSERT_EQ(context->putref_InterfaceSettings(setSettings.Get()), S_OK);
  ASSERT_EQ(context->get_SupportedModels(models.Put()), S_OK);
  ASSERT_EQ(context->get_InterfaceSettings(settings.Put()), S_OK);
  EXPECT_EQ(models.Get(), setModels.Get());
  EXPECT_EQ(settings.Get(), setSettings.Get());
  for (const char* m : {"7612A", "7613B"}) Add(models.Get(), Variant::FromText(m), m);
  Add(settings.Get(), Object(NewSerialSettings().Get()), "RS232");
  EXPECT_EQ(Count(setModels.Get()), 2);
  EXPECT_EQ(Count(setSettings.Get()), 1);

  // The same through dispatch, as a script would: Set, then read.
  auto other = NewCollection();
  ASSERT_EQ(
      Invoke(context.Get(), u"SupportedModels", DISPATCH_PROPERTYPUTREF, {Object(other.Get())}),
      S_OK);
  Variant read;
  ASSERT_EQ(Invoke(context.Get(), u"SupportedModels", DISPATCH_PROPERTYGET, {}, read.Put()), S_OK);
  ASSERT_EQ(read.Type(), VT_DISPATCH);
  EXPECT_TRUE(SameObject(read->pdispVal, other.Get()));

  // Nothing is a value too; ConnectedSession is not the caller's to set.
  ASSERT_EQ(context->putref_InterfaceSettings(nullptr), S_OK);
  ASSERT_EQ(context->get_InterfaceSettings(settings.Put()), S_OK);
  EXPECT_FALSE(settings);
  EXPECT_NE(
      Invoke(context.Get(), u"ConnectedSession", DISPATCH_PROPERTYPUTREF, {Object(other.Get())}),
      S_OK);
  ASSERT_EQ(context->get_ConnectedSession(session.Put()), S_OK);
  EXPECT_FALSE(session);
}

TEST(DiscoveryObjects, SerialSettingsDefaultsValuesAndRanges) {
  auto s = NewSerialSettings();
  LONG v[4] = {};
  auto read = [&] {
    s->get_BaudRate(&v[0]);
    s->get_DataBits(&v[1]);
    s->get_Parity(&v[2]);
    s->get_StopBits(&v[3]);
  };
  read();
  EXPECT_EQ(std::vector<LONG>(v, v + 4), (std::vector<LONG>{9600, 8, 4, 1}));  // 9600 8N1
  // What the Find Instrument dialog sets, in its order, then another good frame.
  EXPECT_EQ(s->put_BaudRate(9600), S_OK);
  EXPECT_EQ(s->put_DataBits(8), S_OK);
  EXPECT_EQ(s->put_Parity(4), S_OK);
  EXPECT_EQ(s->put_StopBits(1), S_OK);
  EXPECT_EQ(s->put_BaudRate(19200), S_OK);
  EXPECT_EQ(s->put_DataBits(7), S_OK);
  EXPECT_EQ(s->put_Parity(2), S_OK);
  EXPECT_EQ(s->put_StopBits(2), S_OK);
  read();
  EXPECT_EQ(std::vector<LONG>(v, v + 4), (std::vector<LONG>{19200, 7, 2, 2}));

  struct Bad {
    HRESULT (STDMETHODCALLTYPE ISerialSettings::*put)(LONG);
    LONG value;
    const char* name;
  } bad[] = {
      {&ISerialSettings::put_BaudRate, 0, "BaudRate"},
      {&ISerialSettings::put_BaudRate, -9600, "BaudRate"},
      {&ISerialSettings::put_DataBits, 4, "DataBits"},
      {&ISerialSettings::put_DataBits, 9, "DataBits"},
      {&ISerialSettings::put_Parity, 0, "Parity"},
      {&ISerialSettings::put_Parity, 3, "Parity"},
      {&ISerialSettings::put_StopBits, 0, "StopBits"},
      {&ISerialSettings::put_StopBits, 3, "StopBits"},
  };
  for (const Bad& b : bad) {
    Failure f = Outcome((s.Get()->*b.put)(b.value));
    EXPECT_EQ(f.hr, E_INVALIDARG) << b.name << " " << b.value;
    EXPECT_NE(f.description.find(std::string(b.name) + " cannot be " + std::to_string(b.value)),
              std::string::npos)
        << f.description;
  }
  read();  // a refused value changes nothing
  EXPECT_EQ(std::vector<LONG>(v, v + 4), (std::vector<LONG>{19200, 7, 2, 2}));
}

TEST(DiscoveryObjects, ControlOptionsAndContext) {
  auto control = NewControl();
  VARIANT_BOOL b = 0;
  EXPECT_EQ(control->get_ConnectButtonsVisible(&b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  EXPECT_EQ(control->get_SupportInstrumentsLabelVisible(&b), S_OK);
  EXPECT_EQ(b, VARIANT_TRUE);
  EXPECT_EQ(control->put_ConnectButtonsVisible(VARIANT_FALSE), S_OK);
  EXPECT_EQ(control->put_SupportInstrumentsLabelVisible(1), S_OK);  // any non-zero is True
  control->get_ConnectButtonsVisible(&b);
  EXPECT_EQ(b, VARIANT_FALSE);
  control->get_SupportInstrumentsLabelVisible(&b);
  EXPECT_EQ(b, VARIANT_TRUE);

  ComPtr<IDispatch> read;
  ASSERT_EQ(control->get_Context(read.Put()), S_OK);
  EXPECT_FALSE(read);
  auto context = AnalyzerContext();
  ComPtr<IDispatch> given;
  ASSERT_EQ(context.As(IID_IDispatch, &given), S_OK);
  ASSERT_EQ(control->putref_Context(given.Get()), S_OK);
  ASSERT_EQ(control->get_Context(read.Put()), S_OK);
  EXPECT_EQ(read.Get(), given.Get());
  // The control keeps the context when the caller lets its own reference go.
  given = nullptr;
  ComPtr<IDiscoveryContext> weak(context.Get());
  context = nullptr;
  ASSERT_EQ(control->get_Context(read.Put()), S_OK);
  EXPECT_TRUE(SameObject(read.Get(), weak.Get()));
  weak = nullptr;

  // Anything but a DiscoveryContext is refused, and the one held stays.
  Failure f = Outcome(control->putref_Context(NewCollection().Get()));
  EXPECT_EQ(f.hr, E_INVALIDARG);
  EXPECT_NE(f.description.find("DiscoveryContext"), std::string::npos) << f.description;
  ComPtr<IDispatch> still;
  ASSERT_EQ(control->get_Context(still.Put()), S_OK);
  EXPECT_EQ(still.Get(), read.Get());
  ASSERT_EQ(control->putref_Context(nullptr), S_OK);
  ASSERT_EQ(control->get_Context(still.Put()), S_OK);
  EXPECT_FALSE(still);
}

}  // namespace
