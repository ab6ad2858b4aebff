/*
 * Supplies the helpers declared for the dialog tests: a responder that records message boxes and
 * hands each modal window to the next action queued under its form name, readers and writers for
 * the values under kSettingsKey, loopback TCP addresses that either refuse connections or accept
 * them and never reply, and small accessors for controls and driver properties. DialogTest::SetUp
 * checks the program-wide registration result, then wipes the settings tree, drops any current
 * capture dialog and the shared session and factory, and installs the responder; TearDown undoes
 * the same steps, so no test sees another's dialog, session or settings.
 */
#include "dialog_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/registry.h"
#include "support/regsvr.h"

namespace dialogtest {
namespace {

// A TCP socket on a free loopback port.
int BoundSocket(int* port) {
  // The address is value-initialised, so sin_port is 0 and bind lets the kernel choose a free
  // port; getsockname then reads back which one. SOCK_CLOEXEC keeps the descriptor out of any
  // program started with exec.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // Any of the three steps failing records a non-fatal failure and returns -1 without touching
  // *port, so a caller that set port to 0 builds an address on port 0.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    ADD_FAILURE() << "no loopback socket";
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

std::string TcpAddress(int port) {
  return "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
}

}  // namespace

std::string RegisterServers() {
  return testsupport::RegisterServers(
      {SCRIVO_LIB_DIR "/libInstrumentIO.so", SCRIVO_LIB_DIR "/libQrlDiscovery.so"});
}

std::string& RegistrationFailure() {
  // A function-local static: one string for the whole program, written by the global environment
  // before any test and read in each SetUp.
  static std::string failure;
  return failure;
}

ui::Answer ScriptedResponder::OnMessageBox(const ui::MessageBoxRequest& box) {
  boxes.push_back({box.title, box.text, box.icon, box.buttons});
  return answer;
}

// The name is recorded even when nothing is queued. The action is moved out and popped before it
// runs, so a window of the same form opened from inside it takes the next queued action, not this
// one again.
void ScriptedResponder::OnModal(ui::Form& form) {
  modals.push_back(form.Name());
  auto& queue = actions[form.Name()];
  if (queue.empty()) return;
  Action action = std::move(queue.front());
  queue.pop_front();
  action(form);
}

// Every error from GetText, not only a missing value, reads as nullopt.
std::optional<std::string> Stored(const std::string& key) {
  std::string text;
  if (com::registry::GetText(kSettingsKey, key, &text) != ERROR_SUCCESS) return std::nullopt;
  return text;
}

void Store(const std::string& key, const std::string& value) {
  // ASSERT inside a void helper returns only from the helper; the test goes on with the fatal
  // failure recorded.
  ASSERT_EQ(com::registry::SetText(kSettingsKey, key, value), ERROR_SUCCESS);
}

// A failed listing gives an empty list; the GetText result is not checked, so a value that cannot
// be read as text appears as "name=". Sorting makes the comparison independent of the store's
// order.
std::vector<std::string> AllStored() {
  std::vector<com::registry::Value> values;
  std::vector<std::string> out;
  if (com::registry::ListValues(kSettingsKey, &values) != ERROR_SUCCESS) return out;
  for (const auto& v : values) {
    std::string text;
    com::registry::GetText(kSettingsKey, v.name, &text);
    out.push_back(v.name + "=" + text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string RefusedAddress() {
  int port = 0;
  int fd = BoundSocket(&port);
  if (fd >= 0) close(fd);  // bound, never listened on, now free: connections are refused
  return TcpAddress(port);
}

SilentListener::SilentListener() {
  fd_ = BoundSocket(&port_);
  // The kernel completes connections into the backlog; nobody ever reads or answers.
  if (fd_ >= 0 && listen(fd_, 16) != 0) ADD_FAILURE() << "cannot listen";
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

std::string SilentListener::Address() const { return TcpAddress(port_); }

// Registration is checked first so that a broken program fails each test plainly instead of in
// some later step.
void DialogTest::SetUp() {
  ASSERT_EQ(RegistrationFailure(), "") << "the servers could not be registered";
  ui::EnsureApplication();
  com::registry::DeleteTree("HKEY_CURRENT_USER\\Software\\Quorell");
  ReleaseCaptureDialog();
  SharedSession = nullptr;
  SharedIoFactory = nullptr;
  ui::SetResponder(&responder_);
}

void DialogTest::TearDown() {
  ReleaseCaptureDialog();
  SharedSession = nullptr;
  SharedIoFactory = nullptr;
  ui::SetResponder(nullptr);
}

// On failure the error description is taken and printed, and nullptr is returned so the caller's
// ASSERT_TRUE ends the test.
frmSC_7612A* DialogTest::Dialog() {
  frmSC_7612A* dialog = nullptr;
  HRESULT hr = CurrentCaptureDialog(&dialog);
  EXPECT_EQ(hr, S_OK) << com::Utf16ToUtf8(com::TakeError(hr).description);
  return dialog;
}

void ConnectInControl(ui::Form& find, const std::string& address) {
  auto* field = find.Window()->findChild<QLineEdit*>("txtAddress");
  auto* connect = find.Window()->findChild<QPushButton*>("cmdConnect");
  ASSERT_TRUE(field && connect);
  field->setText(QString::fromStdString(address));
  connect->click();
}

// Labels are tried before buttons; any other widget, or no widget at all, adds a failure and gives
// empty text.
std::string TextOf(ui::Form& form, const std::string& control) {
  QWidget* w = form.Control(control);
  if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
  ADD_FAILURE() << "no label or button " << control;
  return {};
}

QRect PlaceOf(ui::Form& form, const std::string& control) {
  QWidget* w = form.Control(control);
  if (!w) {
    ADD_FAILURE() << "no control " << control;
    return {};
  }
  QWidget* window = form.Window();
  // mapTo gives the control's top-left in the window's own coordinates, whatever containers lie
  // between.
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

QRect PixelsOf(ui::Twips at) {
  return QRect(ui::ToPixelsX(at.left), ui::ToPixelsY(at.top), ui::ToPixelsX(at.width),
               ui::ToPixelsY(at.height));
}

std::string Address(frmSC_7612A* d) {
  std::string address;
  EXPECT_EQ(d->get_InstrumentAddress(&address), S_OK);
  return address;
}

// Starting at 1 means a getter that writes nothing is not mistaken for VARIANT_FALSE.
VARIANT_BOOL Cancel(frmSC_7612A* d) {
  VARIANT_BOOL cancel = 1;
  EXPECT_EQ(d->get_cancel(&cancel), S_OK);
  return cancel;
}

bool OkEnabled(ui::Form& form) { return form.Control("cmdOK")->isEnabled(); }

void SelectSetIoPage(ui::Form& form) {
  qobject_cast<QTabWidget*>(form.Control("SSTab1"))->setCurrentIndex(frmSC_7612A::kSetIoPage);
}

}  // namespace dialogtest
