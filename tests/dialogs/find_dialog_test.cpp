// The Find Instrument dialog on its own: the discovery setup, what the control is given,
// Close and Cancel, and what carries over between uses.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <chrono>

#include "com/errorinfo.h"
#include "com/registry.h"
#include "dialog_fixture.h"
#include "dialogs/frmFindInstrument_2.h"
#include "support/sim_process.h"

namespace dialogtest {
namespace {

using testsupport::SimProcess;

// A property or an indexed item, read through IDispatch as a script would.
com::Variant Read(IDispatch* object, const char16_t* name, const com::Variant* index = nullptr) {
  // Copied into a mutable string because GetIDsOfNames takes non-const name pointers.
  std::u16string member(name);
  LPOLESTR names[] = {member.data()};
  DISPID id = DISPID_UNKNOWN;
  com::Variant result;
  EXPECT_EQ(object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
  // A shallow copy: arg only borrows the index's contents and is never cleared, so the caller's
  // Variant keeps ownership.
  VARIANT arg = index ? *index->Get() : VARIANT{};
  // Positional arguments only: one when an index is given, none otherwise, and no named arguments.
  DISPPARAMS params{index ? &arg : nullptr, nullptr, index ? 1u : 0u, 0};
  // Both flags together let the same call read a plain property such as Count and call Item as a
  // method with its index.
  EXPECT_EQ(
      object->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                     &params, result.Put(), nullptr, nullptr),
      S_OK)
      << com::Utf16ToUtf8(member);
  return result;
}

std::string TextItem(IDispatch* collection, const com::Variant& index) {
  com::Variant v = Read(collection, u"Item", &index);
  // Any result other than a BSTR becomes "(not text)", so a wrong type shows up as a failed
  // comparison rather than a bad read.
  return v.Type() == VT_BSTR ? com::BStr(v->bstrVal).Utf8() : "(not text)";
}

LONG Count(IDispatch* collection) {
  com::Variant v = Read(collection, u"Count");
  // -1 marks a result that is not a 32-bit integer, which no real count can equal.
  return v.Type() == VT_I4 ? v->lVal : -1;
}

// The control hands its context out as IDispatch; it is then queried for IDiscoveryContext. On any
// failure the pointer stays null, so callers ASSERT on it.
com::ComPtr<IDiscoveryContext> ContextOf(frmFindInstrument_2& find) {
  com::ComPtr<IDiscoveryContext> context;
  com::ComPtr<IDispatch> given;
  IQrlDiscoveryCtl* control = find.DiscoveryControl();
  EXPECT_TRUE(control);
  if (control && control->get_Context(given.Put()) == S_OK && given)
    given.As(IID_IDiscoveryContext, &context);
  return context;
}

VARIANT_BOOL CancelOf(frmFindInstrument_2& find) {
  VARIANT_BOOL cancel = 1;
  EXPECT_EQ(find.get_cancel(&cancel), S_OK);
  return cancel;
}

// The sentinel text shows a getter that succeeds without writing, since it cannot be confused with
// "" or an address.
std::string AddressOf(frmFindInstrument_2& find) {
  std::string address = "(unset)";
  EXPECT_EQ(find.get_ioAddress(&address), S_OK);
  return address;
}

// Watches the setup's pause: the pointer during it, its length, and whether the control
// already had its context.
class WatchedFind : public frmFindInstrument_2 {
 public:
  // Each default is the opposite of what the tests expect, so a pause that never ran cannot pass
  // as one that did.
  ui::Pointer pointerDuringPause = ui::Pointer::Default;
  bool contextBeforePause = true;
  std::chrono::milliseconds paused{0};
  int pauses = 0;

 protected:
  // The state is sampled before the base pause runs, and only the base pause is timed, using the
  // steady clock so clock adjustments cannot distort it.
  void Pause(DWORD milliseconds) override {
    ++pauses;
    pointerDuringPause = MousePointer();
    com::ComPtr<IDispatch> context;
    contextBeforePause = DiscoveryControl()->get_Context(context.Put()) == S_OK && context;
    auto start = std::chrono::steady_clock::now();
    frmFindInstrument_2::Pause(milliseconds);
    paused = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
  }
};

using FindDialog = DialogTest;

TEST_F(FindDialog, ControlIsGivenExactlyTheContextOfTheSupportedAnalyzers) {
  WatchedFind find;
  bool checked = false;
  // The checks run inside the action because the window's state only exists while it is shown
  // modally; `checked` proves the action ran at all.
  responder_.Queue("frmFindInstrument_2", [&](ui::Form&) {
    checked = true;
    EXPECT_EQ(find.Models(), (std::vector<std::string>{"7612A", "7613B"}));
    com::ComPtr<IDiscoveryContext> context = ContextOf(find);
    ASSERT_TRUE(context);
    com::BStr instrumentClass;
    EXPECT_EQ(context->get_InstrumentClass(instrumentClass.Put()), S_OK);
    EXPECT_EQ(instrumentClass.Utf8(), "Analyzer");

    com::ComPtr<IDispatch> models;
    ASSERT_EQ(context->get_SupportedModels(models.Put()), S_OK);
    ASSERT_TRUE(models);
    EXPECT_EQ(Count(models.Get()), 2);
    // Item takes either a 1-based position or the model's own name; both must give the same text.
    EXPECT_EQ(TextItem(models.Get(), com::Variant::FromI4(1)), "7612A");
    EXPECT_EQ(TextItem(models.Get(), com::Variant::FromI4(2)), "7613B");
    EXPECT_EQ(TextItem(models.Get(), com::Variant::FromText("7612A")), "7612A");
    EXPECT_EQ(TextItem(models.Get(), com::Variant::FromText("7613B")), "7613B");

    com::ComPtr<IDispatch> interfaces;
    ASSERT_EQ(context->get_InterfaceSettings(interfaces.Put()), S_OK);
    ASSERT_TRUE(interfaces);
    EXPECT_EQ(Count(interfaces.Get()), 1);
    com::Variant key = com::Variant::FromText("RS232");
    com::Variant rs232 = Read(interfaces.Get(), u"Item", &key);
    ASSERT_EQ(rs232.Type(), VT_DISPATCH);
    com::ComPtr<ISerialSettings> serial;
    ASSERT_EQ(com::ComPtr<IDispatch>(rs232->pdispVal).As(IID_ISerialSettings, &serial), S_OK);
    LONG baud = 0, data = 0, parity = 0, stop = 0;
    serial->get_BaudRate(&baud);
    serial->get_DataBits(&data);
    serial->get_Parity(&parity);
    serial->get_StopBits(&stop);
    EXPECT_EQ((std::vector<LONG>{baud, data, parity, stop}), (std::vector<LONG>{9600, 8, 4, 1}));

    com::ComPtr<IDispatch> session;
    EXPECT_EQ(context->get_ConnectedSession(session.Put()), S_OK);
    // Nothing is connected yet, so the context carries no session.
    EXPECT_FALSE(session);

    // The setup sets both options on.
    VARIANT_BOOL buttons = 0, label = 0;
    find.DiscoveryControl()->get_ConnectButtonsVisible(&buttons);
    find.DiscoveryControl()->get_SupportInstrumentsLabelVisible(&label);
    EXPECT_EQ(buttons, VARIANT_TRUE);
    EXPECT_EQ(label, VARIANT_TRUE);

    // The wait pointer showed through the whole pause, before the control had its context,
    // and is the arrow again now.
    EXPECT_EQ(find.pauses, 1);
    EXPECT_EQ(find.pointerDuringPause, ui::Pointer::Wait);
    EXPECT_FALSE(find.contextBeforePause);
    // At least 500 ms: the pause must really wait, not merely be called.
    EXPECT_GE(find.paused.count(), 500);
    EXPECT_EQ(find.MousePointer(), ui::Pointer::Default);
    EXPECT_TRUE(find.Click("cmdCancel"));
  });
  // ShowFor returns only after the modal action has finished and the window has been dismissed.
  EXPECT_EQ(find.ShowFor(nullptr), S_OK);
  EXPECT_TRUE(checked);
  find.Close();
}

// The setup drops the component's shared session, so that the next check opens afresh.
TEST_F(FindDialog, SetupDropsTheSharedSession) {
  SimProcess sim({"--port", "0"});
  std::string model;
  // The identity check leaves SharedSession open, which gives the setup something to drop.
  ASSERT_TRUE(CheckInstrumentIdentity(sim.TcpAddress(), VARIANT_FALSE, model));
  ASSERT_TRUE(SharedSession);
  frmFindInstrument_2 find;
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& f) {
    EXPECT_FALSE(SharedSession);
    f.Click("cmdCancel");
  });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  find.Close();
}

TEST_F(FindDialog, CloseWithoutAConnectionSaysSoAndStaysOpen) {
  frmFindInstrument_2 find;
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& f) {
    // Click returns true because the button is enabled, yet the window stays open and only the box
    // appears.
    EXPECT_TRUE(f.Click("cmdOK"));
    ASSERT_EQ(responder_.boxes.size(), 1u);
    EXPECT_EQ(responder_.boxes[0].text,
              "No connection established, click on Cancel, Connect or set the I/O");
    EXPECT_EQ(responder_.boxes[0].title, "Pellion");
    EXPECT_EQ(responder_.boxes[0].icon, ui::Critical);
    EXPECT_EQ(responder_.boxes[0].buttons, ui::OKOnly);
    EXPECT_TRUE(f.Visible());
    EXPECT_EQ(CancelOf(find), VARIANT_FALSE);
    EXPECT_TRUE(f.Click("cmdCancel"));
  });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  EXPECT_FALSE(find.Visible());
  EXPECT_EQ(CancelOf(find), VARIANT_TRUE);
  // Nothing was connected, so the address stays empty.
  EXPECT_EQ(AddressOf(find), "");
  find.Close();
  EXPECT_FALSE(find.Loaded());
}

// Only the address carries over between uses; each load clears cancel again.
TEST_F(FindDialog, AddressFoundOnceOutlivesLaterUses) {
  SimProcess sim({"--port", "0"});
  frmFindInstrument_2 find;
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& f) {
    ConnectInControl(f, sim.TcpAddress());
    EXPECT_TRUE(f.Click("cmdOK"));
    EXPECT_FALSE(f.Visible());
  });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  EXPECT_EQ(AddressOf(find), sim.TcpAddress());
  EXPECT_EQ(CancelOf(find), VARIANT_FALSE);
  find.Close();

  // A second use that cancels; the address found earlier must survive it.
  responder_.Queue("frmFindInstrument_2", [](ui::Form& f) { f.Click("cmdCancel"); });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  EXPECT_EQ(CancelOf(find), VARIANT_TRUE);
  find.Close();

  responder_.Queue("frmFindInstrument_2", [&](ui::Form& f) {
    // Loading again clears the cancel left by the previous use.
    EXPECT_EQ(CancelOf(find), VARIANT_FALSE);
    f.Click("cmdOK");  // nothing connected in this window
    // Only this window's box counts: neither earlier use showed one.
    EXPECT_EQ(responder_.boxes.size(), 1u);
    // The failed OK leaves the address from the first use in place.
    EXPECT_EQ(AddressOf(find), sim.TcpAddress());
    f.Click("cmdCancel");
  });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  find.Close();
}

// The field starts with the address the capture dialog uses, whatever the search lists; a
// typed address that does not answer is listed as such and not counted as found.
TEST_F(FindDialog, FieldStartsWithTheCurrentAddressAndAFailedAddressIsNotCounted) {
  SimProcess sim({"--port", "0"});
  frmFindInstrument_2 find;
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& f) {
    auto* field = f.Window()->findChild<QLineEdit*>("txtAddress");
    auto* found = f.Window()->findChild<QLabel*>("lblFound");
    auto* list = f.Window()->findChild<QTreeWidget*>("lstInstruments");
    ASSERT_TRUE(field && found && list);
    // The search runs while events are pumped; waiting up to 20 s, in 50 ms slices, until the
    // label stops reading "Searching" keeps the later counts stable.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (found->text().startsWith("Searching") && std::chrono::steady_clock::now() < until)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(field->text().toStdString(), sim.TcpAddress());
    int listed = list->topLevelItemCount();
    // The count is the first space-separated word of the label, read as an integer.
    auto count = [&] { return found->text().section(' ', 0, 0).toInt(); };
    int before = count();

    ConnectInControl(f, "TCPIP::127.0.0.1::1::SOCKET");  // nobody listens at port 1
    EXPECT_EQ(list->topLevelItemCount(), listed + 1);
    auto failed = list->findItems("TCPIP::127.0.0.1::1::SOCKET", Qt::MatchExactly, 0);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0]->text(2).toStdString(), "no answer");
    EXPECT_EQ(count(), before);

    ConnectInControl(f, sim.TcpAddress());
    // The working simulator address raises the count by exactly one.
    EXPECT_EQ(count(), before + 1);
    f.Click("cmdOK");
  });
  // The second argument is the address the field starts with.
  ASSERT_EQ(find.ShowFor(nullptr, sim.TcpAddress()), S_OK);
  EXPECT_EQ(AddressOf(find), sim.TcpAddress());
  find.Close();
}

// A setup that fails is silent: the window opens with the control as designed and without
// a context, the pointer is the arrow, and Close then hides it without a new address.
TEST_F(FindDialog, SetupFailureIsSilentAndCloseThenReturnsNoAddress) {
  const std::string contextClass =
      "HKEY_CLASSES_ROOT\\CLSID\\{CC2CD0E0-7135-11D4-98C5-080009C12B46}";
  // Deleting this class registration makes the context impossible to create, so the setup fails.
  ASSERT_EQ(com::registry::DeleteTree(contextClass), ERROR_SUCCESS);
  WatchedFind find;
  responder_.Queue("frmFindInstrument_2", [&](ui::Form& f) {
    EXPECT_EQ(find.pauses, 0);
    EXPECT_EQ(find.MousePointer(), ui::Pointer::Default);
    IQrlDiscoveryCtl* control = find.DiscoveryControl();
    ASSERT_TRUE(control);
    com::ComPtr<IDispatch> context;
    EXPECT_EQ(control->get_Context(context.Put()), S_OK);
    EXPECT_FALSE(context);
    VARIANT_BOOL buttons = 0, label = -1;
    control->get_ConnectButtonsVisible(&buttons);
    control->get_SupportInstrumentsLabelVisible(&label);
    EXPECT_EQ(buttons, VARIANT_TRUE);
    // The label option keeps its designed value because the setup never reached the point of
    // turning it on.
    EXPECT_EQ(label, VARIANT_FALSE);
    EXPECT_TRUE(f.Click("cmdOK"));
    EXPECT_FALSE(f.Visible());
  });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  // Registration is restored before the remaining checks so later tests find the servers again;
  // empty text means it worked.
  EXPECT_EQ(RegisterServers(), "");
  EXPECT_TRUE(responder_.boxes.empty());
  EXPECT_EQ(CancelOf(find), VARIANT_FALSE);
  EXPECT_EQ(AddressOf(find), "");
  find.Close();
}

// Closing the window from its title bar is the user backing out: it answers as Cancel.
TEST_F(FindDialog, TitleBarCloseCancels) {
  frmFindInstrument_2 find;
  // Closing from inside the action acts like the user's title-bar close.
  responder_.Queue("frmFindInstrument_2", [](ui::Form& f) { f.Window()->close(); });
  ASSERT_EQ(find.ShowFor(nullptr), S_OK);
  // Runs the pending deferred deletes so the window is really gone before Loaded and the control
  // are checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(find.Loaded());
  EXPECT_EQ(CancelOf(find), VARIANT_TRUE);
  EXPECT_EQ(find.DiscoveryControl(), nullptr);
}

TEST_F(FindDialog, MissingControlFailsTheShowWithNothingLeftOpen) {
  // Removing the control's ProgID makes its creation fail.
  ASSERT_EQ(com::registry::DeleteTree("HKEY_CLASSES_ROOT\\QrlDiscovery.QrlDiscoveryCtl"),
            ERROR_SUCCESS);
  frmFindInstrument_2 find;
  HRESULT hr = find.ShowFor(nullptr);
  std::string why = com::Utf16ToUtf8(com::TakeError(hr).description);
  // Re-registering straight after the attempt keeps the deleted entry from affecting later tests.
  EXPECT_EQ(RegisterServers(), "");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(why.find("discovery control cannot be created"), std::string::npos) << why;
  EXPECT_FALSE(find.Loaded());
  // No modal window was ever shown: the failure came before the show.
  EXPECT_TRUE(responder_.modals.empty());
}

}  // namespace
}  // namespace dialogtest
