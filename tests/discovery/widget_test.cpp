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
    if (done_ % 10 == 0) found->push_back({name_ + std::to_string(done_), "Test"});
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
  EXPECT_EQ(Found(), "Searching first...");

  // One turn of the event loop runs a few steps, never the whole search.
  int afterOneTurn = 0;
  for (int i = 0; i < 100 && afterOneTurn == 0; ++i) {
    QApplication::processEvents();
    afterOneTurn = StepsDone();
  }
  EXPECT_GT(afterOneTurn, 0);
  EXPECT_LT(afterOneTurn, 10);
  RunUntil([&] { return second_->StepsDone() > 5; });
  EXPECT_EQ(Found(), "Searching second...");
  EXPECT_EQ(first_->StepsDone(), 20);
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
  EXPECT_EQ(Found(), "5 instruments found");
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

}  // namespace
