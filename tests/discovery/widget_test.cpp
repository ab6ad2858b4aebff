// The control's widget on its own, with finders made for the test: a search runs in turns
// of the event loop, shows its progress, can be stopped and started again, and the widget
// holds the library's lock while it lives.
#include "discovery/widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <thread>

#include "discovery/module.h"
#include "ui/ui.h"

// The widget locks the module it belongs to; in this test that is this one.
ModuleState discovery::DiscoveryModule;

using namespace discovery;

namespace {

// Finds an instrument every tenth step of 10 ms each.
class SlowFinder : public Finder {
 public:
  SlowFinder(std::string name, int steps) : name_(std::move(name)), steps_(steps) {}
  std::string What() const override { return name_; }
  void Start() override {
    done_ = 0;
    ++starts;
  }
  bool Step(std::vector<Found>* found) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ++done_;
    if (done_ % 10 == 0) found->push_back({name_ + std::to_string(done_), "Test", ""});
    return done_ < steps_;
  }
  int StepsDone() const override { return done_; }
  int StepsKnown() const override { return steps_; }

  int starts = 0;

 private:
  std::string name_;
  int steps_;
  int done_ = 0;
};

// Lists what it is given, one Found a step.
class ScriptedFinder : public Finder {
 public:
  explicit ScriptedFinder(std::vector<discovery::Found> script) : script_(std::move(script)) {}
  std::string What() const override { return "script"; }
  void Start() override { done_ = 0; }
  bool Step(std::vector<discovery::Found>* found) override {
    if (done_ < script_.size()) found->push_back(script_[done_++]);
    return done_ < script_.size();
  }
  int StepsDone() const override { return static_cast<int>(done_); }
  int StepsKnown() const override { return static_cast<int>(script_.size()); }

 private:
  std::vector<discovery::Found> script_;
  size_t done_ = 0;
};

class NoContext : public ControlHost {
 public:
  IDiscoveryContext* HostContext() override { return nullptr; }
  IDiscoveryContextSession* HostContextSession() override { return nullptr; }
};

class DiscoveryWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::EnsureApplication();
    std::vector<std::unique_ptr<Finder>> finders;
    finders.push_back(std::make_unique<SlowFinder>("first", 20));
    finders.push_back(std::make_unique<SlowFinder>("second", 30));
    first_ = static_cast<SlowFinder*>(finders[0].get());
    second_ = static_cast<SlowFinder*>(finders[1].get());
    parent_ = std::make_unique<QWidget>();
    widget_ = new DiscoveryWidget(parent_.get(), &host_, std::move(finders));
    parent_->show();
  }

  template <class T>
  T* Child(const char* name) {
    T* child = widget_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  bool Shown(const char* name) { return Child<QWidget>(name)->isVisibleTo(widget_); }
  int StepsDone() { return first_->StepsDone() + second_->StepsDone(); }
  int Rows() { return Child<QTreeWidget>("lstInstruments")->topLevelItemCount(); }
  std::string Found() { return Child<QLabel>("lblFound")->text().toStdString(); }

  void RunUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until)
      QApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  NoContext host_;
  SlowFinder* first_ = nullptr;
  SlowFinder* second_ = nullptr;
  std::unique_ptr<QWidget> parent_;
  DiscoveryWidget* widget_ = nullptr;
};

TEST_F(DiscoveryWidgetTest, SearchRunsInTurnsShowsProgressAndCanBeStopped) {
  EXPECT_TRUE(widget_->Searching());
  EXPECT_TRUE(Shown("prgSearch"));
  EXPECT_TRUE(Shown("cmdStop"));
  EXPECT_FALSE(Shown("cmdSearch"));
  EXPECT_EQ(Found(), "Searching first, second ... 0 found so far");

  // One turn of the event loop runs a few steps, never the whole search.
  int afterOneTurn = 0;
  for (int i = 0; i < 100 && afterOneTurn == 0; ++i) {
    QApplication::processEvents();
    afterOneTurn = StepsDone();
  }
  EXPECT_GT(afterOneTurn, 0);
  EXPECT_LT(afterOneTurn, 10);
  // The finders step side by side; the one done drops out of what is searched.
  RunUntil([&] { return first_->StepsDone() == 20 && second_->StepsDone() > 20; });
  EXPECT_GT(second_->StepsDone(), 20);
  EXPECT_EQ(Found(), "Searching second ... 4 found so far");
  int progress = Child<QProgressBar>("prgSearch")->value();
  EXPECT_GT(progress, 500);
  EXPECT_LT(progress, 1000);

  Child<QPushButton>("cmdStop")->click();
  EXPECT_FALSE(widget_->Searching());
  int stoppedAt = StepsDone();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(StepsDone(), stoppedAt);
  EXPECT_EQ(Found(), "Search stopped: " + std::to_string(Rows()) + " instruments found");
  EXPECT_FALSE(Shown("prgSearch"));
  EXPECT_TRUE(Shown("cmdSearch"));
  EXPECT_FALSE(Shown("cmdStop"));

  // A new search starts every finder over and runs to its end.
  Child<QPushButton>("cmdSearch")->click();
  RunUntil([&] { return !widget_->Searching(); });
  EXPECT_EQ(first_->starts, 2);
  EXPECT_EQ(second_->starts, 2);
  EXPECT_EQ(Rows(), 5);  // 2 + 3, the earlier search's rows not twice
  EXPECT_EQ(Found().rfind("5 instruments found in ", 0), 0u) << Found();
}

TEST_F(DiscoveryWidgetTest, TypedAddressesAreListedAndSurviveANewSearch) {
  widget_->StopSearch();
  auto* field = Child<QLineEdit>("txtAddress");
  field->setText("  TCPIP::192.0.2.7::5025::SOCKET ");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  EXPECT_TRUE(QApplication::sendEvent(field, &enter));
  // Without a context nothing connects, and the status says why; the address is listed.
  std::string status = Child<QLabel>("lblStatus")->text().toStdString();
  EXPECT_NE(status.find("not been given a discovery context"), std::string::npos) << status;
  EXPECT_FALSE(Child<QPushButton>("cmdConnect")->isEnabled());
  auto* list = Child<QTreeWidget>("lstInstruments");
  auto typed = list->findItems("TCPIP::192.0.2.7::5025::SOCKET", Qt::MatchExactly, 0);
  ASSERT_EQ(typed.size(), 1);
  EXPECT_EQ(typed[0]->text(1).toStdString(), "Typed address");

  // Without the connect buttons Enter only lists the address.
  widget_->SetConnectButtonsVisible(false);
  field->setText("GPIB::17");
  EXPECT_TRUE(QApplication::sendEvent(field, &enter));
  EXPECT_EQ(list->findItems("GPIB::17", Qt::MatchExactly, 0).size(), 1);

  widget_->StartSearch();
  RunUntil([&] { return !widget_->Searching(); });
  EXPECT_EQ(Rows(), 7);
  EXPECT_EQ(list->findItems("GPIB::17", Qt::MatchExactly, 0).size(), 1);

  // Picking a row puts its address in the field.
  QTreeWidgetItem* last = list->topLevelItem(Rows() - 1);
  list->setCurrentItem(last);
  EXPECT_EQ(field->text().toStdString(), last->text(0).toStdString());
  // A new search takes that row away, but not what the user has typed since.
  field->setText("ASRL2::INSTR");
  widget_->StartSearch();
  EXPECT_EQ(field->text().toStdString(), "ASRL2::INSTR");
}

TEST_F(DiscoveryWidgetTest, ALiveWidgetKeepsTheLibraryLocked) {
  EXPECT_EQ(DiscoveryModule.lockCount.load(), 1);
  parent_.reset();  // the parent destroys the widget, mid-search
  EXPECT_EQ(DiscoveryModule.lockCount.load(), 0);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Two LAN finders finding the same host: its routes side by side, one row each, with every
// way it was found and the identity from whichever asked; the field keeps the address it
// started with while rows arrive and the list takes the focus.
TEST(DiscoveryWidgetRows, OneRowPerRouteTheHostsRoutesTogetherAndTheFieldKept) {
  ui::EnsureApplication();
  NoContext host;
  std::vector<std::unique_ptr<Finder>> finders;
  finders.push_back(std::make_unique<ScriptedFinder>(std::vector<discovery::Found>{
      {"TCPIP::10.0.0.2::INSTR", "VXI-11 broadcast", ""},
      {"TCPIP::10.0.0.3::INSTR", "VXI-11 broadcast", ""},
      {"TCPIP::10.0.0.2::INSTR", "VXI-11 broadcast", "QUORELL,7613B,SIM1,1.0"}}));
  finders.push_back(std::make_unique<ScriptedFinder>(
      std::vector<discovery::Found>{{"TCPIP::10.0.0.2::INSTR", "mDNS _vxi-11._tcp", ""},
                                    {"ASRL/dev/ttyS0::INSTR", "Serial port", ""},
                                    {"TCPIP::10.0.0.2::hislip0::INSTR", "mDNS _hislip._tcp", ""}}));
  QWidget parent;
  auto* widget = new DiscoveryWidget(&parent, &host, std::move(finders));
  widget->SetAddress("GPIB::17");
  parent.show();
  auto* list = widget->findChild<QTreeWidget*>("lstInstruments");
  list->setFocus();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (widget->Searching() && std::chrono::steady_clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_FALSE(widget->Searching());

  std::vector<std::string> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    rows.push_back((item->text(0) + " | " + item->text(1) + " | " + item->text(2)).toStdString());
  }
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "TCPIP::10.0.0.2::INSTR | VXI-11 broadcast, mDNS _vxi-11._tcp | QUORELL 7613B",
                "TCPIP::10.0.0.2::hislip0::INSTR | mDNS _hislip._tcp | ",
                "TCPIP::10.0.0.3::INSTR | VXI-11 broadcast | ",
                "ASRL/dev/ttyS0::INSTR | Serial port | "}));
  EXPECT_EQ(widget->Address(), "GPIB::17");
  std::string found = widget->findChild<QLabel*>("lblFound")->text().toStdString();
  EXPECT_EQ(found.rfind("4 instruments found in ", 0), 0u) << found;
  // "Found as" is shown whole.
  QFontMetrics metrics(list->font());
  EXPECT_GE(list->columnWidth(1), metrics.horizontalAdvance("VXI-11 broadcast, mDNS _vxi-11._tcp"));

  // Picking a row does put its address in the field.
  list->setCurrentItem(list->topLevelItem(2));
  EXPECT_EQ(widget->Address(), "TCPIP::10.0.0.3::INSTR");
}

}  // namespace
