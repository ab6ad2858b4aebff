/*
 * Builds and runs the discovery control's widget: a list of found routes above an address field
 * with Connect and Disconnect, then a status line and a supported-instruments line. The
 * constructor lays out the children and wires the buttons, the list and a zero-interval step timer
 * to the search and connect methods. It then shows the context state and starts a search.
 * Connecting reads the host's discovery context, clears its connected session, opens the address
 * and publishes an accepted session back. FitIntoParent watches the parent, so the layout keeps
 * clear of any part the parent's edges cut off.
 */
#include "discovery/widget.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "discovery/connector.h"
#include "discovery/context.h"
#include "discovery/identity.h"
#include "discovery/qt_text.h"

namespace discovery {
namespace {

constexpr int kMargin = 6;

// Each of the control's buttons: named, not made the default by focus, at least 84 pixels
// wide and with room beside its text.
QPushButton* Button(QWidget* parent, const char* text, const char* name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  // Width is the larger of 84 and the size hint plus 12, so a short label gets 84 and a hint of 90
  // gets 102.
  button->setMinimumWidth(std::max(84, button->sizeHint().width() + 12));
  return button;
}

}  // namespace

DiscoveryWidget::DiscoveryWidget(QWidget* parent, ControlHost* host,
                                 std::vector<std::unique_ptr<Finder>> finders)
    : QWidget(parent), host_(host), search_(std::move(finders)) {
  // A live widget runs this library's code (its methods, its event handlers, the slots
  // below), so it keeps the library loaded as an object does.
  ModuleLock(&DiscoveryModule);
  setObjectName("QrlDiscoveryCtl");

  lblFound_ = new QLabel(this);
  lblFound_->setObjectName("lblFound");
  prgSearch_ = new QProgressBar(this);
  prgSearch_->setObjectName("prgSearch");
  // The bar runs to kProgressScale rather than to 1, since QProgressBar takes only integers.
  prgSearch_->setRange(0, kProgressScale);
  prgSearch_->setTextVisible(false);
  prgSearch_->setFixedWidth(120);
  prgSearch_->setMaximumHeight(14);
  cmdSearch_ = Button(this, "&Search", "cmdSearch");
  cmdStop_ = Button(this, "S&top", "cmdStop");

  lstInstruments_ = new QTreeWidget(this);
  lstInstruments_->setObjectName("lstInstruments");
  lstInstruments_->setColumnCount(3);
  lstInstruments_->setHeaderLabels({"Address", "Found as", "Identity"});
  lstInstruments_->setRootIsDecorated(false);
  lstInstruments_->setUniformRowHeights(true);
  lstInstruments_->setAlternatingRowColors(true);
  lstInstruments_->setSelectionMode(QAbstractItemView::SingleSelection);
  lstInstruments_->setColumnWidth(0, 200);
  lstInstruments_->setColumnWidth(1, 150);
  lstInstruments_->setTextElideMode(Qt::ElideMiddle);
  // Columns sized to what they hold scroll sideways rather than cut "Found as".
  lstInstruments_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lstInstruments_->header()->setStretchLastSection(true);

  auto* lblAddress = new QLabel("&Address:", this);
  lblAddress->setObjectName("lblAddress");
  txtAddress_ = new QLineEdit(this);
  txtAddress_->setObjectName("txtAddress");
  txtAddress_->setPlaceholderText("an alias, TCPIP::host::port::SOCKET, ASRL1::INSTR, GPIB::17");
  txtAddress_->setClearButtonEnabled(true);
  txtAddress_->installEventFilter(this);
  lblAddress->setBuddy(txtAddress_);
  cmdConnect_ = Button(this, "&Connect", "cmdConnect");
  cmdDisconnect_ = Button(this, "&Disconnect", "cmdDisconnect");

  lblStatus_ = new QLabel(this);
  lblStatus_->setObjectName("lblStatus");
  lblStatus_->setWordWrap(true);
  lblStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblStatus_->setMinimumHeight(2 * fontMetrics().lineSpacing() + 2);
  lblStatus_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblSupported_ = new QLabel(this);
  lblSupported_->setObjectName("lblSupported");

  auto* top = new QHBoxLayout;
  top->addWidget(lblFound_, 1);
  top->addWidget(prgSearch_);
  top->addWidget(cmdSearch_);
  top->addWidget(cmdStop_);
  auto* addressRow = new QHBoxLayout;
  addressRow->addWidget(lblAddress);
  addressRow->addWidget(txtAddress_, 1);
  addressRow->addWidget(cmdConnect_);
  addressRow->addWidget(cmdDisconnect_);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout_->setSpacing(4);
  layout_->addLayout(top);
  layout_->addWidget(lstInstruments_, 1);
  layout_->addLayout(addressRow);
  layout_->addWidget(lblStatus_);
  layout_->addWidget(lblSupported_);
  setTabOrder(lstInstruments_, txtAddress_);
  setTabOrder(txtAddress_, cmdConnect_);
  setTabOrder(cmdConnect_, cmdDisconnect_);
  setTabOrder(cmdDisconnect_, cmdSearch_);
  setTabOrder(cmdSearch_, cmdStop_);
  // Focus given to the control goes to the list.
  setFocusProxy(lstInstruments_);

  // A child timer: it goes with the widget, and its slot with it.
  stepTimer_ = new QTimer(this);
  // Once started, a zero interval fires whenever the event loop has no other events pending, so
  // search steps run between user events on this thread.
  stepTimer_->setInterval(0);
  connect(stepTimer_, &QTimer::timeout, this, [this] { RunSteps(); });
  connect(cmdSearch_, &QPushButton::clicked, this, [this] { StartSearch(); });
  connect(cmdStop_, &QPushButton::clicked, this, [this] { StopSearch(); });
  connect(cmdConnect_, &QPushButton::clicked, this, [this] { ConnectAddress(); });
  connect(cmdDisconnect_, &QPushButton::clicked, this, [this] { Disconnect(); });
  // A row the user picks (by mouse or keys) fills the field; rows coming and going, or the
  // list taking the focus, leave the field as it is.
  connect(lstInstruments_, &QTreeWidget::itemSelectionChanged, this, [this] {
    QList<QTreeWidgetItem*> picked = lstInstruments_->selectedItems();
    // Only a single picked row fills the field, and never while clearing_ is set.
    if (picked.size() == 1 && !clearing_) txtAddress_->setText(picked[0]->text(0));
  });
  connect(lstInstruments_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
    txtAddress_->setText(item->text(0));
    // Activating a row by double-click or Enter fills the field, and it connects at once only when
    // the connect buttons are shown.
    if (connectButtons_) ConnectAddress();
  });

  // The context state and the buttons are set before the first search starts.
  ContextChanged();
  StartSearch();
}

// The finders go first: their identity probes run this library's code on threads of their
// own until they are joined.
DiscoveryWidget::~DiscoveryWidget() {
  // Assigning an empty Search destroys the old one and its finders here, before the module lock is
  // released.
  search_ = Search({});
  ModuleUnlock(&DiscoveryModule);
}

void DiscoveryWidget::SetConnectButtonsVisible(bool visible) {
  connectButtons_ = visible;
  cmdConnect_->setVisible(visible);
  cmdDisconnect_->setVisible(visible);
}

void DiscoveryWidget::SetSupportedLabelVisible(bool visible) { lblSupported_->setVisible(visible); }

void DiscoveryWidget::FitIntoParent() {
  QWidget* parent = parentWidget();
  // Moves the event filter when the parent changes, so only the current parent's resizes reach
  // FitIntoParent.
  if (parent != watchedParent_) {
    if (watchedParent_) watchedParent_->removeEventFilter(this);
    watchedParent_ = parent;
    if (parent) parent->installEventFilter(this);
  }
  int right = 0, bottom = 0;
  if (parent) {
    QRect g = geometry();
    // A widget 400 wide at x 100 in a parent 450 wide has its right edge at 499, which is 50 past
    // the parent's last column at 449, so the right margin grows by 50.
    right = std::max(0, g.right() - (parent->width() - 1));
    bottom = std::max(0, g.bottom() - (parent->height() - 1));
  }
  // Each extra margin is capped at half the widget's size, so a widget mostly outside its parent
  // still keeps room for its content.
  layout_->setContentsMargins(kMargin, kMargin, kMargin + std::min(right, width() / 2),
                              kMargin + std::min(bottom, height() / 2));
}

void DiscoveryWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitIntoParent();
  FitColumns();
}

void DiscoveryWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // A move can push the widget past the parent's edge without any resize, so it refits here too.
  FitIntoParent();
}

void DiscoveryWidget::SetAddress(const std::string& address) { txtAddress_->setText(Q(address)); }

std::string DiscoveryWidget::Address() const { return S(txtAddress_->text()); }

// ---- Connect ---------------------------------------------------------------------------
// (the search and its list are in widget_search.cpp)

bool DiscoveryWidget::eventFilter(QObject* watched, QEvent* event) {
  // The parent's resizes arrive here because FitIntoParent installed this filter on it; they are
  // passed on, not consumed.
  if (watched == watchedParent_ && event->type() == QEvent::Resize) FitIntoParent();
  // Enter in the address field is this control's: it connects (or, without the connect
  // buttons, lists the address) and does not press the dialog's default button as well.
  if (watched == txtAddress_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (connectButtons_) {
        ConnectAddress();
      } else {
        std::string address = S(txtAddress_->text());
        if (!address.empty()) AddRow({address, "Typed address", ""}, true);
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DiscoveryWidget::ConnectAddress() {
  std::string address = S(txtAddress_->text());
  if (address.empty()) {
    ShowStatus("Type an address or pick an instrument from the list first.", -1);
    return;
  }
  int row = -1;
  // Finds the address among the listed routes case-insensitively and stops at the first match; an
  // unlisted address is added as a typed row.
  for (size_t i = 0; i < routes_.size() && row < 0; ++i)
    if (QString::compare(Q(routes_[i].address), Q(address), Qt::CaseInsensitive) == 0)
      row = static_cast<int>(i);
  if (row < 0) row = AddRow({address, "Typed address", ""}, true);
  // The row index is used for routes_, marks_ and the tree alike, so the three must stay in the
  // same order.
  QTreeWidgetItem* item = lstInstruments_->topLevelItem(row);
  lstInstruments_->setCurrentItem(item);
  IDiscoveryContext* context = host_->HostContext();
  IDiscoveryContextSession* publish = host_->HostContextSession();
  // Both the context and the session publisher come from the host; without either, nothing is
  // cleared or opened.
  if (!context || !publish) {
    ShowStatus("Cannot connect: the control has not been given a discovery context.", -1);
    return;
  }

  ContextView view;
  std::string why;
  if (FAILED(ReadContext(context, &view, &why))) {
    ShowStatus("Cannot connect: " + why, -1);
    return;
  }
  // One connected session at a time: the old one goes before the new open, which may be
  // on the same port or a one-client instrument.
  publish->SetConnectedSession(nullptr);
  ShowStatus("Connecting to " + address + "...", 0);
  UpdateButtons();
  // The status is painted at once, because Connect blocks this thread and no event loop runs until
  // it returns.
  lblStatus_->repaint();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ConnectOutcome outcome = Connect(address, view);
  QApplication::restoreOverrideCursor();

  // An address that did not answer stays listed, but is not counted as found.
  marks_[row].answered = outcome.kind != ConnectOutcome::Failed;
  // A failed address shows "no answer" with the failure message as its tooltip; otherwise it shows
  // the name, with the full identity as its tooltip.
  item->setText(2, Q(marks_[row].answered ? outcome.name : std::string("no answer")));
  item->setToolTip(2, Q(marks_[row].answered ? outcome.identity : outcome.message));
  FitColumns();
  if (!searching_) ShowCount();
  // Only an accepted outcome is published; any other leaves no connected session, since the old
  // one was already cleared.
  if (outcome.kind == ConnectOutcome::Accepted) {
    publish->SetConnectedSession(outcome.session.Get());
    ShowStatus(outcome.message, 1);
  } else {
    ShowStatus(outcome.message, -1);
  }
  RefreshSupported();
  UpdateButtons();
}

void DiscoveryWidget::Disconnect() {
  IDiscoveryContextSession* publish = host_->HostContextSession();
  if (!publish || !HasSession()) return;
  publish->SetConnectedSession(nullptr);
  ShowStatus("Disconnected.", 0);
  UpdateButtons();
}

bool DiscoveryWidget::HasSession() const {
  IDiscoveryContext* context = host_->HostContext();
  if (!context) return false;
  com::ComPtr<IDispatch> session;
  return SUCCEEDED(context->get_ConnectedSession(session.Put())) && session;
}

void DiscoveryWidget::ContextChanged() {
  RefreshSupported();
  IDiscoveryContext* context = host_->HostContext();
  com::ComPtr<IDispatch> connected;
  com::ComPtr<InstrumentSession> session;
  if (!context) {
    ShowStatus("No discovery context yet: instruments can be listed, not connected.", 0);
  } else if (SUCCEEDED(context->get_ConnectedSession(connected.Put())) && connected &&
             connected->QueryInterface(IID_InstrumentSession, session.PutVoid()) == S_OK) {
    com::BStr address;
    session->get_SessionAddress(address.Put());
    ShowStatus("Connected to " + address.Utf8() + ".", 1);
  } else {
    ShowStatus("Pick an instrument or type its address, then Connect.", 0);
  }
  UpdateButtons();
}

void DiscoveryWidget::RefreshSupported() {
  IDiscoveryContext* context = host_->HostContext();
  ContextView view;
  std::string why;
  if (!context || FAILED(ReadContext(context, &view, &why))) {
    lblSupported_->setText("Supported instruments: not known");
    return;
  }
  std::string label = "Supported instruments";
  if (!view.instrumentClass.empty()) label += " (" + view.instrumentClass + ")";
  // An empty instrument class leaves out the parentheses, and an empty model list reads "any".
  label += ": " + (view.models.empty() ? std::string("any") : JoinModels(view.models));
  lblSupported_->setText(Q(label));
}

void DiscoveryWidget::ShowStatus(const std::string& text, int tone) {
  QPalette palette = lblStatus_->palette();
  // Positive tone is green for success, negative is red for failure, and zero uses the widget's
  // normal text colour.
  QColor colour = tone > 0   ? QColor(0, 110, 40)
                  : tone < 0 ? QColor(170, 20, 20)
                             : this->palette().color(QPalette::WindowText);
  palette.setColor(QPalette::WindowText, colour);
  lblStatus_->setPalette(palette);
  lblStatus_->setText(Q(text));
}

void DiscoveryWidget::UpdateButtons() {
  bool hasContext = host_->HostContext() != nullptr;
  cmdConnect_->setEnabled(hasContext);
  cmdDisconnect_->setEnabled(hasContext && HasSession());
  // Search and Stop swap places, and the progress bar shows only while a search runs.
  cmdSearch_->setVisible(!searching_);
  cmdStop_->setVisible(searching_);
  prgSearch_->setVisible(searching_);
}

}  // namespace discovery
