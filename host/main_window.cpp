/*
 * Builds the main window that runs add-ins and shows their pictures. LoadAddIns turns catalog
 * entries into hosted add-ins whose menu names fill the Instruments menu. Choosing one calls Run,
 * which blocks on the add-in's request, reads the bitmap file it names and appends a Capture.
 * captures_ and windows_ are parallel vectors indexed by capture number; a window slot stays null
 * until ShowCapture opens it and returns to null when it closes. A QTimer owned by the window
 * repeats the last successful add-in without its dialog, and running_ keeps requests from
 * overlapping.
 */
#include "host/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>

#include "host/app_icon.h"
#include "host/picture.h"
#include "ui/ui.h"

namespace host {
namespace {

constexpr char kAppTitle[] = "Scrivo";

// The picture at its own size, scrolled when larger than the window.
QWidget* MakeDocument(const Capture& capture) {
  // The label and scroll area have no parent here; addSubWindow later takes ownership of the
  // returned widget.
  auto* label = new QLabel;
  label->setPixmap(QPixmap::fromImage(capture.image));
  label->setObjectName(QStringLiteral("picture"));
  auto* scroll = new QScrollArea;
  scroll->setWidget(label);
  scroll->setAlignment(Qt::AlignCenter);
  scroll->setBackgroundRole(QPalette::Dark);
  return scroll;
}

}  // namespace

std::vector<HostedAddIn> LoadAddIns(const Catalog& catalog) {
  std::vector<HostedAddIn> hosted;
  for (const auto& entry : catalog.addIns) {
    // The menu name starts as the ProgID and is replaced only by a non-empty MenuName. A failed
    // Create leaves object empty with its reason in error, and the entry is kept so the menu can
    // show it disabled.
    HostedAddIn h{entry, std::nullopt, entry.progId, {}};
    h.object = AddIn::Create(entry.progId, &h.error);
    std::string name, error;
    if (h.object && h.object->GetText("MenuName", &name, &error) && !name.empty())
      h.menuName = name;
    hosted.push_back(std::move(h));
  }
  return hosted;
}

QString Capture::Title() const {
  // A capture from "Scope" is titled "Scope — yyyy-MM-dd HH:mm:ss", with an em dash; SaveActive
  // derives the suggested file name from this title.
  return menuName + QStringLiteral(" \u2014 ") +
         time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

MainWindow::MainWindow(std::vector<HostedAddIn> addIns, QWidget* parent)
    : QMainWindow(parent), addIns_(std::move(addIns)) {
  setWindowTitle(QString::fromUtf8(kAppTitle));
  setWindowIcon(AppIcon());
  setObjectName(QStringLiteral("scrivoMain"));
  documents_ = new QMdiArea;
  documents_->setObjectName(QStringLiteral("documents"));
  documents_->setBackground(palette().window());
  setCentralWidget(documents_);

  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("captures"));
  auto* dock = new QDockWidget(QStringLiteral("Captures"), this);
  dock->setObjectName(QStringLiteral("capturesDock"));
  dock->setWidget(list_);
  dock->setFeatures(QDockWidget::DockWidgetMovable);
  addDockWidget(Qt::LeftDockWidgetArea, dock);
  resizeDocks({dock}, {220}, Qt::Horizontal);
  // Rows are added in capture order, so a list row maps directly to the capture of the same index.
  connect(list_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { ShowCapture(list_->row(item)); });
  connect(documents_, &QMdiArea::subWindowActivated, this, [this] { UpdateActions(); });

  BuildMenus();
  resize(960, 640);
  statusBar()->showMessage(addIns_.empty()
                               ? QStringLiteral("No add-ins are registered.")
                               : QStringLiteral("Pick an instrument from the Instruments menu."));
}

MainWindow::~MainWindow() {
  // The widget tree goes after this object's members: nothing in it may call back now
  // (the document area announces the loss of its active window, each document its end).
  disconnect(documents_, nullptr, this, nullptr);
  disconnect(list_, nullptr, this, nullptr);
  // Slots of sub-windows that have been closed are null and are skipped.
  for (QMdiSubWindow* window : windows_)
    if (window) disconnect(window, nullptr, this, nullptr);
}

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  save_ = file->addAction(QStringLiteral("&Save As..."), this, [this] { SaveActive(); });
  save_->setShortcut(QKeySequence::SaveAs);
  file->addSeparator();
  file->addAction(QStringLiteral("E&xit"), this, [this] { close(); })
      ->setShortcut(QKeySequence::Quit);

  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  copy_ = edit->addAction(QStringLiteral("&Copy"), this, [this] { CopyActive(); });
  copy_->setShortcut(QKeySequence::Copy);

  instruments_ = menuBar()->addMenu(QStringLiteral("&Instruments"));
  instruments_->setObjectName(QStringLiteral("instruments"));
  for (size_t i = 0; i < addIns_.size(); ++i) {
    const HostedAddIn& a = addIns_[i];
    QAction* action = instruments_->addAction(QString::fromStdString(a.menuName));
    // Each action is named after its ProgID so it can be found by name. It captures its index i
    // into addIns_, which Run checks again.
    action->setObjectName(QString::fromStdString(a.entry.progId));
    if (!a.object) {
      action->setEnabled(false);
      action->setToolTip(QString::fromStdString(a.error));
      action->setText(action->text() + QStringLiteral(" (cannot be loaded)"));
    }
    connect(action, &QAction::triggered, this, [this, i] { RunAddIn(i); });
  }
  if (addIns_.empty())
    instruments_->addAction(QStringLiteral("(no add-ins registered)"))->setEnabled(false);
  instruments_->addSeparator();
  repeat_ = instruments_->addAction(QStringLiteral("&Repeat Last Capture..."), this,
                                    [this] { AskToRepeat(); });
  repeat_->setObjectName(QStringLiteral("repeat"));
  stop_ =
      instruments_->addAction(QStringLiteral("S&top Repeating"), this, [this] { StopRepeating(); });
  stop_->setObjectName(QStringLiteral("stopRepeating"));

  QMenu* window = menuBar()->addMenu(QStringLiteral("&Window"));
  window->addAction(QStringLiteral("&Tile"), documents_, &QMdiArea::tileSubWindows);
  window->addAction(QStringLiteral("&Cascade"), documents_, &QMdiArea::cascadeSubWindows);
  UpdateActions();
}

void MainWindow::UpdateActions() {
  // Save and Copy need an active document that is a capture; Repeat needs a past successful
  // request and no timer running.
  bool any = ActiveCapture() >= 0;
  save_->setEnabled(any);
  copy_->setEnabled(any);
  repeat_->setEnabled(lastAddIn_.has_value() && !Repeating());
  stop_->setEnabled(Repeating());
}

bool MainWindow::StartRepeating(size_t index, int seconds) {
  // Fails for an index out of range, an add-in that could not be created, or a non-positive
  // interval. Otherwise any running timer is replaced, so at most one exists.
  if (index >= addIns_.size() || !addIns_[index].object || seconds <= 0) return false;
  StopRepeating();
  repeatTimer_ = new QTimer(this);
  repeatTimer_->setInterval(std::chrono::seconds(seconds));
  // Start to start, as the timer runs on while a request is under way; a tick that
  // finds one still running is skipped.
  connect(repeatTimer_, &QTimer::timeout, this, [this, index] {
    if (running_) return;
    // Ticks run the request without its dialog; a failed, cancelled or unusable result stops the
    // series.
    if (!Run(index, false)) StopRepeating();
  });
  repeatTimer_->start();
  statusBar()->showMessage(
      QStringLiteral("Capturing every %1 s until Stop Repeating.").arg(seconds));
  UpdateActions();
  return true;
}

void MainWindow::StopRepeating() {
  if (!repeatTimer_) return;
  // Deleting the timer also drops its connection, so no tick arrives after this.
  delete repeatTimer_;
  repeatTimer_ = nullptr;
  statusBar()->showMessage(QStringLiteral("Stopped repeating."), 5000);
  UpdateActions();
}

void MainWindow::AskToRepeat() {
  if (!lastAddIn_) return;
  bool ok = false;
  int seconds =
      QInputDialog::getInt(this, QStringLiteral("Repeat Last Capture"),
                           QStringLiteral("Capture from %1 every (seconds):")
                               .arg(QString::fromStdString(addIns_[*lastAddIn_].menuName)),
                           10, 1, 86400, 1, &ok);
  if (ok) StartRepeating(*lastAddIn_, seconds);
}

void MainWindow::Report(const std::string& text) {
  ui::MsgBox(kAppTitle, text, ui::OKOnly | ui::Exclamation);
}

bool MainWindow::RunAddIn(size_t index) { return Run(index, true); }

bool MainWindow::Run(size_t index, bool showDialog) {
  // A request made while one is running is refused, so a nested event loop cannot start a second.
  if (index >= addIns_.size() || !addIns_[index].object || running_) return false;
  // Busy until the end, reports included: a repeat's tick inside a message box's loop
  // must not start another request.
  running_ = true;
  // The guard clears running_ on every return below, including the early ones after reports.
  struct Done {
    bool& running;
    ~Done() { running = false; }
  } done{running_};
  setCursor(Qt::WaitCursor);
  statusBar()->showMessage(
      QStringLiteral("Waiting for %1...").arg(QString::fromStdString(addIns_[index].menuName)));
  emit requestStarted(index);
  // RunRequest blocks; the wait cursor, the status text and the two signals bracket it.
  Outcome outcome = addIns_[index].object->RunRequest(showDialog);
  unsetCursor();
  emit requestFinished(index);
  statusBar()->clearMessage();

  if (!outcome.callError.empty()) {
    Report(outcome.callError);
    return false;
  }
  if (outcome.cancel) {
    // During a timer tick Repeating() is still true here; the tick stops the timer once Run
    // returns false.
    statusBar()->showMessage(Repeating() ? QStringLiteral("No picture came; stopped repeating.")
                                         : QStringLiteral("Cancelled."),
                             5000);
    return false;
  }
  // Only kPictureData can be shown; any other data type is reported and nothing is kept.
  if (outcome.dataType != kPictureData) {
    Report(addIns_[index].menuName + " returned data of type " + std::to_string(outcome.dataType) +
           ", which scrivo cannot show (only pictures, " + std::to_string(kPictureData) + ").");
    return false;
  }
  Capture capture;
  capture.menuName = QString::fromStdString(
      outcome.modifiedMenuName.empty() ? addIns_[index].menuName : outcome.modifiedMenuName);
  capture.time = QDateTime::currentDateTime();
  capture.source = QString::fromStdString(outcome.bmpFilePath);
  QString error;
  // If the bitmap cannot be read, the file is left in place and lastAddIn_ is not updated.
  if (!ReadBitmap(capture.source, &capture.bitmap, &capture.image, &error)) {
    Report(error.toStdString());
    return false;
  }
  // The window holds the picture now; the add-in's file would only fill the temporary
  // folder.
  QFile::remove(capture.source);
  // lastAddIn_ changes only after a successful capture, so Repeat Last Capture targets the last
  // add-in that produced a picture.
  lastAddIn_ = index;
  captures_.push_back(std::move(capture));
  // The window slot starts null; ShowCapture creates the sub-window on demand, which also lets a
  // closed capture be reopened from the list.
  windows_.push_back(nullptr);
  list_->addItem(captures_.back().Title());
  ShowCapture(CaptureCount() - 1);
  return true;
}

QMdiSubWindow* MainWindow::ShowCapture(int index) {
  if (index < 0 || index >= CaptureCount()) return nullptr;
  QMdiSubWindow*& window = windows_[index];
  if (!window) {
    window = documents_->addSubWindow(MakeDocument(captures_[index]));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(captures_[index].Title());
    window->setObjectName(QStringLiteral("capture%1").arg(index + 1));
    // The picture whole when the area has room for it, with the frame around it.
    const QSize frame(24, 40);
    // With an 800 by 600 area, room is 760 by 544. A 1024 by 768 picture is bounded to that and
    // gets a 784 by 584 window; a 100 by 80 picture is raised to 200 by 150, giving 224 by 190.
    const QSize room = documents_->size() - frame - QSize(16, 16);
    window->resize(captures_[index].image.size().boundedTo(room).expandedTo(QSize(200, 150)) +
                   frame);
    // With WA_DeleteOnClose, closing the sub-window destroys it, and this handler resets its slot
    // so the next ShowCapture builds a new one.
    connect(window, &QObject::destroyed, this, [this, index] {
      windows_[index] = nullptr;
      UpdateActions();
    });
  }
  window->show();
  documents_->setActiveSubWindow(window);
  list_->setCurrentRow(index);
  UpdateActions();
  return window;
}

int MainWindow::ActiveCapture() const {
  QMdiSubWindow* active = documents_->activeSubWindow();
  // A linear search maps the active sub-window back to its capture index; the result is -1 when
  // none is active or the active one is not a capture.
  for (size_t i = 0; active && i < windows_.size(); ++i)
    if (windows_[i] == active) return static_cast<int>(i);
  return -1;
}

bool MainWindow::SaveCapture(int index, const QString& path, QString* error) {
  if (index < 0 || index >= CaptureCount()) {
    *error = QStringLiteral("no such capture");
    return false;
  }
  return WritePicture(path, captures_[index].bitmap, captures_[index].image, error);
}

void MainWindow::CopyCapture(int index) {
  if (index >= 0 && index < CaptureCount())
    QGuiApplication::clipboard()->setImage(captures_[index].image);
}

void MainWindow::SaveActive() {
  int index = ActiveCapture();
  if (index < 0) return;
  QString suggested = captures_[index].Title();
  // Each run of characters outside letters, digits, underscore and hyphen becomes one hyphen, so
  // "Scope A — ..." starts "Scope-A-".
  suggested.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]+")), QStringLiteral("-"));
  QString selected;
  QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Save Capture"), suggested + QStringLiteral(".png"),
      QStringLiteral("PNG image (*.png);;Windows bitmap (*.bmp);;JPEG image (*.jpg);;"
                     "TIFF image (*.tif)"),
      &selected);
  if (path.isEmpty()) return;
  // A name whose ending names no format gets the chosen filter's.
  if (PictureFormat(path).isEmpty()) {
    // The chosen filter is searched for its first "*.ext": choosing "TIFF image (*.tif)" turns
    // "shot" into "shot.tif"; with no match, ".png" is added.
    static const QRegularExpression pattern(QStringLiteral("\\*(\\.[a-z]+)"));
    QRegularExpressionMatch m = pattern.match(selected);
    path += m.hasMatch() ? m.captured(1) : QStringLiteral(".png");
  }
  QString error;
  // A failed write is only reported in a message box; the capture and its window stay as they
  // were.
  if (!SaveCapture(index, path, &error)) Report(error.toStdString());
}

void MainWindow::CopyActive() { CopyCapture(ActiveCapture()); }

}  // namespace host
