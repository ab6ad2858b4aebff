// The control's search and its list: the finders run in short turns on the event loop, each
// route they find is a row (a host found twice is one instrument with its routes side by
// side), and the count says what was found.
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTreeWidget>

#include "discovery/identity.h"
#include "discovery/qt_text.h"
#include "discovery/widget.h"

namespace discovery {
namespace {

// How long one turn of the search may hold the event loop before it gives it back. A
// single step (one device open, one bus probe) may take longer; it is never split.
constexpr auto kTurn = std::chrono::milliseconds(30);

}  // namespace

void DiscoveryWidget::StartSearch() {
  // Instruments found earlier go; typed addresses stay, the user put them there.
  // The field keeps what the user typed while rows go.
  clearing_ = true;
  for (int i = static_cast<int>(routes_.size()) - 1; i >= 0; --i) {
    if (!marks_[i].typed)
      RemoveRow(i);
    else
      marks_[i].found = false;
  }
  clearing_ = false;
  search_.Start();
  searching_ = true;
  stopped_ = false;
  began_ = std::chrono::steady_clock::now();
  prgSearch_->setValue(0);
  ShowCount();
  stepTimer_->start();
  UpdateButtons();
}

void DiscoveryWidget::StopSearch() {
  if (searching_) {
    search_.Stop();
    FinishSearch(true);
  }
}

bool DiscoveryWidget::Searching() const { return searching_; }

void DiscoveryWidget::RunSteps() {
  auto until = std::chrono::steady_clock::now() + kTurn;
  std::vector<Found> found;
  bool more = true;
  while (searching_ && more) {
    more = search_.Turn(&found);
    for (const Found& one : found) AddRow(one, false);
    found.clear();
    if (std::chrono::steady_clock::now() >= until) break;
  }
  if (!more) {
    FinishSearch(false);
    return;
  }
  prgSearch_->setValue(int(search_.Progress() * kProgressScale));
  ShowCount();
}

void DiscoveryWidget::FinishSearch(bool stopped) {
  searching_ = false;
  stopped_ = stopped;
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  stepTimer_->stop();
  ShowCount();
  UpdateButtons();
}

// What the search is doing, or what it found: the rows a finder found and the typed ones
// that answered; a typed address that failed is listed, not counted.
void DiscoveryWidget::ShowCount() {
  int n = CountFound();
  std::string count = n == 1 ? "1 instrument" : std::to_string(n) + " instruments";
  if (searching_) {
    std::string what = search_.What();
    lblFound_->setText(Q("Searching " + (what.empty() ? std::string() : what + " ") + "... " +
                         std::to_string(n) + " found so far"));
    return;
  }
  char took[32];
  std::snprintf(took, sizeof took, " in %.1f s", seconds_);
  lblFound_->setText(Q(stopped_ ? "Search stopped: " + count + " found" : count + " found" + took));
}

int DiscoveryWidget::CountFound() const {
  int n = 0;
  for (const Mark& m : marks_) n += m.found || m.answered;
  return n;
}

int DiscoveryWidget::AddRow(const Found& found, bool typed) {
  bool added = false;
  size_t at = MergeRoute(&routes_, found, &added);
  int row = static_cast<int>(at);
  if (added) {
    marks_.insert(marks_.begin() + row, Mark{typed, !typed, false});
    lstInstruments_->insertTopLevelItem(row, new QTreeWidgetItem);
  } else if (!typed) {
    marks_[row].found = true;
  }
  ShowRow(row);
  FitColumns();
  return row;
}

void DiscoveryWidget::ShowRow(int row) {
  const Route& r = routes_[row];
  QTreeWidgetItem* item = lstInstruments_->topLevelItem(row);
  item->setText(0, Q(r.address));
  item->setToolTip(0, Q(r.address));
  item->setText(1, Q(r.foundAs));
  item->setToolTip(1, Q(r.foundAs));
  if (!r.identity.empty()) {
    Identity id = ParseIdentity(r.identity);
    std::string name = Describe({id.maker, id.model, "", ""});
    item->setText(2, Q(name.empty() ? r.identity : name));
    item->setToolTip(2, Q(r.identity));
  }
}

void DiscoveryWidget::RemoveRow(int row) {
  delete lstInstruments_->takeTopLevelItem(row);
  routes_.erase(routes_.begin() + row);
  marks_.erase(marks_.begin() + row);
}

// The address as wide as it needs within half the list (a long one shows whole in its tool
// tip), and how it was found as wide as it needs: the list scrolls sideways before that is
// cut. The identity takes what is left.
void DiscoveryWidget::FitColumns() {
  int most = lstInstruments_->viewport()->width() / 2;
  lstInstruments_->resizeColumnToContents(0);
  if (lstInstruments_->columnWidth(0) > most) lstInstruments_->setColumnWidth(0, most);
  lstInstruments_->resizeColumnToContents(1);
}

}  // namespace discovery
