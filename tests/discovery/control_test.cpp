// The control as a dialog embeds it and a user works it: it lists the I/O library's aliases
// and typed addresses, connects the simulated analyzer through the I/O library and refuses
// other models with the reason, applies the context's RS232 frame to a serial open,
// publishes and drops ConnectedSession, shows and hides what its options say, sits at the
// rectangle given, and lets its library go only when no widget of it is left.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <functional>

#include "com/registry.h"
#include "discovery_fixture.h"
#include "support/sim_process.h"

using namespace disctest;
using com::BStr;
using com::ComPtr;
using testsupport::SimProcess;

namespace {

// The Find Instrument dialog's window and the control's place in it, in twips.
constexpr ui::Twips kClient{0, 0, 8115, 4425};
constexpr ui::Twips kControl{10, 0, 8175, 3845};

ui::Twips Pixels(ui::Twips t) {
  return {ui::ToPixelsX(t.left), ui::ToPixelsY(t.top), ui::ToPixelsX(t.width),
          ui::ToPixelsY(t.height)};
}

void RunUntil(const std::function<bool()>& done, int seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// A control embedded in a window the size of the Find Instrument dialog.
class Embedded {
 public:
  explicit Embedded(ComPtr<IDiscoveryContext> context = AnalyzerContext())
      : control(NewControl()), window(std::make_unique<QWidget>()) {
    ui::Twips client = Pixels(kClient);
    window->setFixedSize(client.width, client.height);
    window->setWindowTitle("Find Instrument");
    if (context) {
      ComPtr<IDispatch> d;
      EXPECT_EQ(context.As(IID_IDispatch, &d), S_OK);
      EXPECT_EQ(control->putref_Context(d.Get()), S_OK);
    }
    EXPECT_EQ(control.As(IID_IEmbeddedControl, &embedded), S_OK);
    ui::Twips at = Pixels(kControl);
    Failure f = Outcome(embedded->Embed(window.get(), at.left, at.top, at.width, at.height));
    EXPECT_EQ(f.hr, S_OK) << f.description;
    widget = static_cast<QWidget*>(embedded->Widget());
    window->show();
    WaitForSearch();
  }

  template <class T>
  T* Child(const char* name) const {
    T* child = widget ? widget->findChild<T*>(name) : nullptr;
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  bool Shown(const char* name) const { return Child<QWidget>(name)->isVisibleTo(window.get()); }
  std::string Status() const { return Child<QLabel>("lblStatus")->text().toStdString(); }
  void WaitForSearch() {
    RunUntil([&] { return !Child<QPushButton>("cmdSearch")->isHidden(); });
  }
  std::vector<std::string> Listed(int column = 0) const {
    std::vector<std::string> rows;
    auto* list = Child<QTreeWidget>("lstInstruments");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      rows.push_back(list->topLevelItem(i)->text(column).toStdString());
    return rows;
  }
  // Types the address and presses Connect.
  void ConnectTo(const std::string& address) {
    Child<QLineEdit>("txtAddress")->setText(QString::fromStdString(address));
    Child<QPushButton>("cmdConnect")->click();
  }
  ComPtr<InstrumentSession> Connected() const {
    ComPtr<IDispatch> d;
    EXPECT_EQ(control->get_Context(d.Put()), S_OK);
    ComPtr<IDiscoveryContext> context;
    ComPtr<IDispatch> session;
    ComPtr<InstrumentSession> s;
    if (d && d.As(IID_IDiscoveryContext, &context) == S_OK &&
        SUCCEEDED(context->get_ConnectedSession(session.Put())) && session) {
      EXPECT_EQ(session.As(IID_InstrumentSession, &s), S_OK);
    }
    return s;
  }

  ComPtr<IQrlDiscoveryCtl> control;
  ComPtr<IEmbeddedControl> embedded;
  std::unique_ptr<QWidget> window;
  QPointer<QWidget> widget;
};

std::string AddressOf(InstrumentSession* s) {
  BStr address;
  EXPECT_EQ(s->get_SessionAddress(address.Put()), S_OK);
  return address.Utf8();
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DiscoveryControl, EmbedsAtTheRectangleGivenAndMovesOnASecondEmbed) {
  Embedded e;
  ASSERT_TRUE(e.widget);
  ui::Twips at = Pixels(kControl);
  EXPECT_EQ(e.widget->parentWidget(), e.window.get());
  EXPECT_EQ(e.widget->geometry(), QRect(at.left, at.top, at.width, at.height));
  EXPECT_TRUE(e.widget->isVisible());
  // The rectangle runs past the window's right edge: the controls stay inside the window.
  for (const char* name : {"cmdSearch", "cmdDisconnect", "lstInstruments"}) {
    QWidget* child = e.Child<QWidget>(name);
    QRect inWindow(child->mapTo(e.window.get(), QPoint(0, 0)), child->size());
    EXPECT_LE(inWindow.right(), e.window->width() - 1) << name;
  }

  ASSERT_EQ(e.embedded->Embed(e.window.get(), 20, 30, 400, 200), S_OK);
  EXPECT_EQ(static_cast<QWidget*>(e.embedded->Widget()), e.widget.data());
  EXPECT_EQ(e.widget->geometry(), QRect(20, 30, 400, 200));
  EXPECT_EQ(Outcome(e.embedded->Embed(nullptr, 0, 0, 10, 10)).hr, E_POINTER);

  // The window goes first: the control knows its widget is gone and can still be released.
  e.window.reset();
  EXPECT_FALSE(e.widget);
  EXPECT_EQ(e.embedded->Widget(), nullptr);
}

TEST(DiscoveryControl, OptionsShowAndHideWhatTheySay) {
  Embedded e;
  EXPECT_TRUE(e.Shown("cmdConnect"));
  EXPECT_TRUE(e.Shown("cmdDisconnect"));
  EXPECT_TRUE(e.Shown("lblSupported"));
  EXPECT_EQ(e.Child<QLabel>("lblSupported")->text().toStdString(),
            "Supported instruments (Analyzer): 7612A, 7613B");
  ASSERT_EQ(e.control->put_ConnectButtonsVisible(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(e.Shown("cmdConnect"));
  EXPECT_FALSE(e.Shown("cmdDisconnect"));
  EXPECT_TRUE(e.Shown("lblSupported"));
  ASSERT_EQ(e.control->put_SupportInstrumentsLabelVisible(VARIANT_FALSE), S_OK);
  EXPECT_FALSE(e.Shown("lblSupported"));
  EXPECT_TRUE(e.Shown("txtAddress"));
  ASSERT_EQ(e.control->put_ConnectButtonsVisible(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(e.Shown("cmdConnect"));
  EXPECT_FALSE(e.Shown("lblSupported"));

  // Options set before the widget exists apply when it is made.
  auto control = NewControl();
  control->put_ConnectButtonsVisible(VARIANT_FALSE);
  control->put_SupportInstrumentsLabelVisible(VARIANT_FALSE);
  ComPtr<IEmbeddedControl> embedded;
  ASSERT_EQ(control.As(IID_IEmbeddedControl, &embedded), S_OK);
  ASSERT_EQ(embedded->Embed(e.window.get(), 0, 0, 300, 200), S_OK);
  auto* w = static_cast<QWidget*>(embedded->Widget());
  EXPECT_FALSE(w->findChild<QWidget*>("cmdConnect")->isVisibleTo(e.window.get()));
  EXPECT_FALSE(w->findChild<QWidget*>("lblSupported")->isVisibleTo(e.window.get()));
}

TEST(DiscoveryControl, ListsTheAliasesAndATypedAddress) {
  const std::string key = "HKCU\\Software\\Quorell\\InstrumentIO\\Aliases";
  ASSERT_EQ(com::registry::SetText(key, "bench7613", "TCPIP::192.0.2.7::5025::SOCKET"),
            ERROR_SUCCESS);
  ASSERT_EQ(com::registry::SetText(key, "lab", "GPIB::17"), ERROR_SUCCESS);
  Embedded e;
  std::vector<std::string> listed = e.Listed();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0], "bench7613");
  EXPECT_EQ(e.Listed(1)[0], "Alias for TCPIP::192.0.2.7::5025::SOCKET");
  EXPECT_EQ(listed[1], "lab");
  EXPECT_TRUE(Has(e.Child<QLabel>("lblFound")->text().toStdString(), "found"));

  // Enter in the field lists the address (and tries it: nothing answers there).
  auto* field = e.Child<QLineEdit>("txtAddress");
  field->setText("TCPIP::127.0.0.1::1::SOCKET");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
  listed = e.Listed();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "TCPIP::127.0.0.1::1::SOCKET"), listed.end());
  EXPECT_TRUE(Has(e.Status(), "Could not connect to TCPIP::127.0.0.1::1::SOCKET")) << e.Status();
  EXPECT_FALSE(e.Connected());

  // A new search finds the aliases again and keeps what was typed.
  com::registry::DeleteValue(key, "lab");
  e.Child<QPushButton>("cmdSearch")->click();
  e.WaitForSearch();
  listed = e.Listed();
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "bench7613"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "lab"), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "TCPIP::127.0.0.1::1::SOCKET"), 1);
  com::registry::DeleteTree(key);
}

TEST(DiscoveryControl, ConnectAcceptsTheAnalyzerAndDisconnectDropsIt) {
  SimProcess sim({"--port", "0"});
  Embedded e;
  EXPECT_FALSE(e.Child<QPushButton>("cmdDisconnect")->isEnabled());
  e.ConnectTo(sim.TcpAddress());
  ComPtr<InstrumentSession> s = e.Connected();
  ASSERT_TRUE(s) << e.Status();
  EXPECT_EQ(AddressOf(s.Get()), sim.TcpAddress());
  EXPECT_EQ(e.Status(), "Connected to QUORELL 7613B (serial number SIM0001, firmware 1.0) at " +
                            sim.TcpAddress() + ".");
  std::vector<std::string> listed = e.Listed();
  size_t row = std::find(listed.begin(), listed.end(), sim.TcpAddress()) - listed.begin();
  ASSERT_LT(row, listed.size());
  EXPECT_EQ(e.Listed(2)[row], "QUORELL 7613B");
  // The session is handed on with the library's own time-out, not the query's.
  LONG ms = 0;
  s->get_TimeoutMs(&ms);
  EXPECT_EQ(ms, 2000);
  s = nullptr;

  ASSERT_TRUE(e.Child<QPushButton>("cmdDisconnect")->isEnabled());
  e.Child<QPushButton>("cmdDisconnect")->click();
  EXPECT_FALSE(e.Connected());
  EXPECT_EQ(e.Status(), "Disconnected.");
  EXPECT_FALSE(e.Child<QPushButton>("cmdDisconnect")->isEnabled());

  // By alias, the session is on the alias; a context set anew shows its session.
  const std::string key = "HKCU\\Software\\Quorell\\InstrumentIO\\Aliases";
  ASSERT_EQ(com::registry::SetText(key, "analyzer", sim.TcpAddress()), ERROR_SUCCESS);
  e.ConnectTo("analyzer");
  ASSERT_TRUE(e.Connected()) << e.Status();
  EXPECT_EQ(AddressOf(e.Connected().Get()), "analyzer");
  ComPtr<IDispatch> context;
  e.control->get_Context(context.Put());
  e.control->putref_Context(nullptr);
  EXPECT_FALSE(e.Child<QPushButton>("cmdConnect")->isEnabled());
  e.control->putref_Context(context.Get());
  EXPECT_EQ(e.Status(), "Connected to analyzer.");
  com::registry::DeleteTree(key);
}

TEST(DiscoveryControl, RefusesAnotherModelAndSaysWhy) {
  SimProcess good({"--port", "0", "--model", "7612A"});
  SimProcess other({"--port", "0", "--idn", "ACME,9000X,77,2.1"});
  SimProcess lower({"--port", "0", "--idn", "quorell,7613b,1,1"});
  Embedded e;
  e.ConnectTo(good.TcpAddress());
  ASSERT_TRUE(e.Connected()) << e.Status();

  // A refused instrument also ends the earlier connection: one session at a time.
  e.ConnectTo(other.TcpAddress());
  EXPECT_FALSE(e.Connected());
  EXPECT_EQ(e.Status(), "Refused " + other.TcpAddress() +
                            ": it is ACME 9000X (serial number 77, firmware 2.1), and model "
                            "9000X is not one of the supported instruments (7612A, 7613B).");

  e.ConnectTo(lower.TcpAddress());  // the model's case does not matter
  EXPECT_TRUE(e.Connected()) << e.Status();
}

TEST(DiscoveryControl, ASilentInstrumentFailsWithinTheIdentityTimeOut) {
  SimProcess sim({"--port", "0", "--no-reply", "*idn?"});
  Embedded e;
  auto start = std::chrono::steady_clock::now();
  e.ConnectTo(sim.TcpAddress());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(e.Connected());
  EXPECT_TRUE(Has(e.Status(), "no answer to \"*idn?\"")) << e.Status();
  EXPECT_TRUE(Has(e.Status(), "2000 ms")) << e.Status();
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(DiscoveryControl, TheRs232SettingsReachTheSerialOpen) {
  struct Case {
    Frame frame;
    speed_t speed;
    bool odd, twoStops;
  } cases[] = {
      {{19200, 8, 1, 2}, B19200, true, true},  // odd parity, two stop bits
      {{9600, 8, 4, 1}, B9600, false, false},  // the Find Instrument dialog's 9600 8N1
  };
  const std::string key = "HKCU\\Software\\Quorell\\InstrumentIO\\Serial";
  ASSERT_EQ(com::registry::SetNumber(key, "BaudRate", 4800), ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame.baud);
    SimProcess sim({"--pty"});
    Embedded e(AnalyzerContext(c.frame));
    e.ConnectTo(sim.PtyAddress());
    ASSERT_TRUE(e.Connected()) << e.Status();
    termios t{};
    int fd = open(sim.pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    // A pty keeps rate, stop bits and odd parity; Linux forces its size and parity bit.
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
  }
  // Without RS232 settings the I/O library's own frame applies (the registry's 4800 here),
  // and the user's values are left as they were.
  SimProcess sim({"--pty"});
  Embedded e(AnalyzerContext(std::nullopt));
  e.ConnectTo(sim.PtyAddress());
  ASSERT_TRUE(e.Connected()) << e.Status();
  termios t{};
  int fd = open(sim.pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&t), B4800);
  DWORD baud = 0;
  EXPECT_EQ(com::registry::GetNumber(key, "BaudRate", &baud), ERROR_SUCCESS);
  EXPECT_EQ(baud, 4800u);
  EXPECT_FALSE(com::registry::GetNumber(key, "Parity", &baud) == ERROR_SUCCESS);
  com::registry::DeleteTree(key);
}

TEST(DiscoveryControl, WithoutAContextNothingConnects) {
  SimProcess sim({"--port", "0"});
  Embedded e(nullptr);
  EXPECT_FALSE(e.Child<QPushButton>("cmdConnect")->isEnabled());
  EXPECT_TRUE(Has(e.Status(), "No discovery context")) << e.Status();
  EXPECT_EQ(e.Child<QLabel>("lblSupported")->text().toStdString(),
            "Supported instruments: not known");
  // A context whose collections were taken away accepts any model and no frame.
  auto context = NewContext();
  context->putref_SupportedModels(nullptr);
  context->putref_InterfaceSettings(nullptr);
  ComPtr<IDispatch> d;
  context.As(IID_IDispatch, &d);
  ASSERT_EQ(e.control->putref_Context(d.Get()), S_OK);
  EXPECT_EQ(e.Child<QLabel>("lblSupported")->text().toStdString(), "Supported instruments: any");
  e.ConnectTo(sim.TcpAddress());
  EXPECT_TRUE(e.Connected()) << e.Status();
}

// Saved beside the test program, to be looked at: the control embedded as the Find
// Instrument dialog places it, after a search and a connection.
TEST(DiscoveryControl, Picture) {
  SimProcess sim({"--port", "0"});
  const std::string key = "HKCU\\Software\\Quorell\\InstrumentIO\\Aliases";
  ASSERT_EQ(com::registry::SetText(key, "bench7613", "TCPIP::192.0.2.7::5025::SOCKET"),
            ERROR_SUCCESS);
  Embedded e;
  auto add = [&](const char* name, int left, const char* text) {
    auto* b = new QPushButton(text, e.window.get());
    b->setObjectName(name);
    ui::Twips at = Pixels({left, 3840, 1455, 495});
    b->setGeometry(at.left, at.top, at.width, at.height);
    b->show();
  };
  add("cmdOK", 5040, "Close");
  add("cmdCancel", 6600, "Cancel");
  e.ConnectTo(sim.TcpAddress());
  ASSERT_TRUE(e.Connected());
  QApplication::processEvents();
  EXPECT_TRUE(ui::SavePicture(e.window.get(), "QrlDiscoveryCtl.png"));
  com::registry::DeleteTree(key);
}

HRESULT CanUnloadNow() {
  void* lib = dlopen(kDiscoveryLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return E_FAIL;  // not loaded
  auto can = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllCanUnloadNow"));
  HRESULT hr = can ? can() : E_FAIL;
  dlclose(lib);
  return hr;
}

bool Loaded() {
  void* lib = dlopen(kDiscoveryLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

TEST(DiscoveryControl, TheLibraryIsUnloadedOnlyWhenNoWidgetIsLeft) {
  SimProcess sim({"--port", "0"});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      Embedded e;
      e.ConnectTo(sim.TcpAddress());
      ASSERT_TRUE(e.Connected());
      EXPECT_EQ(CanUnloadNow(), S_FALSE);
      CoFreeUnusedLibraries();
      EXPECT_TRUE(Loaded());
      e.control = nullptr;  // the widget goes with the control
      e.embedded = nullptr;
      EXPECT_FALSE(e.widget);
      EXPECT_EQ(CanUnloadNow(), S_OK);
    }
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded());
    // Qt carries on without the library's code: new windows, events, painting.
    QWidget other;
    other.resize(200, 100);
    other.show();
    QApplication::processEvents();
    EXPECT_FALSE(other.grab().isNull());
  }
}

}  // namespace
