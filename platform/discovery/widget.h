// The control's window: the instruments its finders list, a field for any address, Connect
// and Disconnect, what happened, and the supported instruments.
#pragma once

#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QrlDiscovery.h"
#include "discovery/finder.h"
#include "discovery/route_list.h"
#include "discovery/search.h"

class QLabel;
class QVBoxLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace discovery {

struct IDiscoveryContextSession;

// What the widget asks of the control object that made it.
class ControlHost {
 public:
  virtual IDiscoveryContext* HostContext() = 0;  // null when the control has none
  virtual IDiscoveryContextSession* HostContextSession() = 0;

 protected:
  ~ControlHost() = default;
};

class DiscoveryWidget : public QWidget {
 public:
  DiscoveryWidget(QWidget* parent, ControlHost* host, std::vector<std::unique_ptr<Finder>> finders);
  ~DiscoveryWidget() override;

  void SetConnectButtonsVisible(bool visible);
  void SetSupportedLabelVisible(bool visible);
  // The control was given another context (or none).
  void ContextChanged();
  // Keeps the controls inside the part of the widget that its parent shows: a dialog may
  // place it at a rectangle that runs past its own edge.
  void FitIntoParent();

  // The address in the field: what Connect opens.
  void SetAddress(const std::string& address);
  std::string Address() const;

  void StartSearch();
  void StopSearch();
  bool Searching() const;
  // Connects the address in the field (Connect); Disconnect drops the connected session.
  void ConnectAddress();
  void Disconnect();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  // What the list knows of a row beside its route (routes_ and marks_ go in step).
  struct Mark {
    bool typed = false;     // the user's: it stays across searches
    bool found = false;     // a finder found it in this search
    bool answered = false;  // it answered "*idn?" when connected
  };

  static constexpr int kProgressScale = 1000;  // the progress bar's range

  void RunSteps();
  void FinishSearch(bool stopped);
  // Adds or merges a route; returns its row.
  int AddRow(const Found& found, bool typed);
  void ShowRow(int row);
  void RemoveRow(int row);
  void ShowCount();
  void FitColumns();
  void ShowStatus(const std::string& text, int tone);  // tone: 0 plain, 1 good, -1 bad
  void RefreshSupported();
  void UpdateButtons();
  bool HasSession() const;
  int CountFound() const;

  ControlHost* host_;
  QWidget* watchedParent_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  Search search_;
  std::vector<Route> routes_;
  std::vector<Mark> marks_;
  bool searching_ = false;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point began_;
  double seconds_ = 0;     // how long the last search took
  bool clearing_ = false;  // rows are being removed, not picked
  bool connectButtons_ = true;
  QTimer* stepTimer_ = nullptr;
  QLabel* lblFound_ = nullptr;
  QProgressBar* prgSearch_ = nullptr;
  QPushButton* cmdSearch_ = nullptr;
  QPushButton* cmdStop_ = nullptr;
  QTreeWidget* lstInstruments_ = nullptr;
  QLineEdit* txtAddress_ = nullptr;
  QPushButton* cmdConnect_ = nullptr;
  QPushButton* cmdDisconnect_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QLabel* lblSupported_ = nullptr;
};

}  // namespace discovery
