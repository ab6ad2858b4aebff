// scrivo's main window: the Instruments menu with every registered add-in, the captures of
// the session in a list beside the document windows, and saving and copying a capture.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QMainWindow>
#include <optional>
#include <string>
#include <vector>

#include "host/addin.h"
#include "host/catalog.h"

class QListWidget;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;

namespace host {

// An add-in as the host holds it: created once, kept for the host's life.
struct HostedAddIn {
  AddInClass entry;
  std::optional<AddIn> object;  // none when it could not be created
  std::string menuName;         // MenuName, else the ProgID
  std::string error;            // why there is no object
};

// Creates each add-in of the catalog and reads its menu name.
std::vector<HostedAddIn> LoadAddIns(const Catalog& catalog);

struct Capture {
  QString menuName;   // ModifiedMenuName
  QDateTime time;     // when the request ended
  QString source;     // BMPfilePath as it was
  QByteArray bitmap;  // that file's bytes
  QImage image;
  QString Title() const;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(std::vector<HostedAddIn> addIns, QWidget* parent = nullptr);
  ~MainWindow() override;

  QMenu* InstrumentsMenu() const { return instruments_; }
  const std::vector<HostedAddIn>& AddIns() const { return addIns_; }

  // Runs one request of add-in `index` as its menu entry does: showDialog True,
  // GetDataFromInstrument, and a document window for the picture. True when a capture
  // was added. The add-in's bitmap file is removed once the picture is read.
  bool RunAddIn(size_t index);

  // Repeats requests of add-in `index` every `seconds` (start to start, the dialog
  // hidden) into the capture list, until StopRepeating or a request without a picture.
  // The Instruments menu's Repeat Last Capture does this for the last add-in that gave one.
  bool StartRepeating(size_t index, int seconds);
  void StopRepeating();
  bool Repeating() const { return repeatTimer_ != nullptr; }

  int CaptureCount() const { return static_cast<int>(captures_.size()); }
  const Capture& CaptureAt(int index) const { return captures_[index]; }
  // The document window showing capture `index`, opened again if it was closed.
  QMdiSubWindow* ShowCapture(int index);
  // The capture of the active document window, or -1.
  int ActiveCapture() const;
  QMdiArea* Documents() const { return documents_; }
  QListWidget* CaptureList() const { return list_; }

  // In the format the name's extension asks for; a bitmap is the add-in's as it was.
  bool SaveCapture(int index, const QString& path, QString* error);
  void CopyCapture(int index);

 signals:
  void requestStarted(size_t addIn);
  void requestFinished(size_t addIn);

 private:
  void BuildMenus();
  void SaveActive();
  void CopyActive();
  void UpdateActions();
  void Report(const std::string& text);
  bool Run(size_t index, bool showDialog);
  void AskToRepeat();

  std::vector<HostedAddIn> addIns_;
  std::vector<Capture> captures_;
  std::vector<QMdiSubWindow*> windows_;  // per capture; null once closed
  QMenu* instruments_ = nullptr;
  QMdiArea* documents_ = nullptr;
  QListWidget* list_ = nullptr;
  QAction* save_ = nullptr;
  QAction* copy_ = nullptr;
  QAction* repeat_ = nullptr;
  QAction* stop_ = nullptr;
  QTimer* repeatTimer_ = nullptr;
  std::optional<size_t> lastAddIn_;  // the add-in of the last picture
  bool running_ = false;
};

}  // namespace host
