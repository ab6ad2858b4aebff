// Message boxes through a responder that sees the real QMessageBox, and in batch mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recording_responder.h"
#include "support/scoped_env.h"
#include "ui/ui.h"
#include "ui_env.h"

namespace {

using testsupport::RecordingResponder;
using namespace ui;

struct BoxCase {
  int style;
  std::vector<std::string> buttons;
  std::string defaultButton;
  Answer defaultAnswer;
  std::optional<Answer> closeAnswer;
};

const BoxCase kBoxes[] = {
    {OKOnly, {"OK"}, "OK", OK, OK},
    {OKCancel | DefaultButton2, {"OK", "Cancel"}, "Cancel", Cancel, Cancel},
    {AbortRetryIgnore | DefaultButton3, {"Abort", "Retry", "Ignore"}, "Ignore", Ignore, {}},
    {YesNoCancel | DefaultButton2, {"Yes", "No", "Cancel"}, "No", No, Cancel},
    {YesNo, {"Yes", "No"}, "Yes", Yes, {}},
    {RetryCancel, {"Retry", "Cancel"}, "Retry", Retry, Cancel},
    {YesNo | DefaultButton3, {"Yes", "No"}, "Yes", Yes, {}},  // past the last: the first
};

TEST(MsgBox, ResponderSeesTheRealBoxAndItsChoiceIsTheAnswer) {
  RecordingResponder responder;
  for (const BoxCase& c : kBoxes) {
    SCOPED_TRACE(c.style);
    const std::vector<Answer> answers = [&] {
      MsgBox("Pellion", "probe", c.style);
      return responder.boxes().back().request.answers;
    }();
    ASSERT_EQ(answers.size(), c.buttons.size());
    // Each button, pressed on the real box, gives its own answer.
    for (Answer wanted : answers) {
      responder.QueueAnswers({wanted});
      EXPECT_EQ(MsgBox("Pellion", "Instrument not found", c.style | Critical), wanted);
      const testsupport::SeenBox& seen = responder.boxes().back();
      EXPECT_TRUE(seen.shown);
      EXPECT_EQ(seen.windowTitle, "Pellion");
      EXPECT_EQ(seen.windowText, "Instrument not found");
      EXPECT_EQ(seen.windowIcon, QMessageBox::Critical);
      EXPECT_EQ(seen.buttonTexts, c.buttons) << "left to right";
      EXPECT_EQ(seen.defaultButtonText, c.defaultButton);
      EXPECT_EQ(seen.request.defaultAnswer, c.defaultAnswer);
      EXPECT_EQ(seen.request.closeAnswer, c.closeAnswer);
      EXPECT_EQ(seen.request.icon, Critical);
    }
  }
}

TEST(MsgBox, IconsTitlesAndPlainText) {
  RecordingResponder responder;
  struct {
    int style;
    Icon icon;
    int qtIcon;
  } icons[] = {{OKOnly, NoIcon, QMessageBox::NoIcon},
               {Critical, Critical, QMessageBox::Critical},
               {Question, Question, QMessageBox::Question},
               {Exclamation, Exclamation, QMessageBox::Warning},
               {Information, Information, QMessageBox::Information}};
  for (const auto& c : icons) {
    MsgBox("Pellion", "x", c.style);
    EXPECT_EQ(responder.boxes().back().request.icon, c.icon);
    EXPECT_EQ(responder.boxes().back().windowIcon, c.qtIcon);
  }
  MsgBox("Pellion", "<b>a & b</b>", OKOnly, "Quorell Scrivo 2");
  EXPECT_EQ(responder.boxes().back().windowTitle, "Quorell Scrivo 2") << "its own title wins";
  EXPECT_EQ(responder.boxes().back().request.title, "Quorell Scrivo 2");
  EXPECT_EQ(responder.boxes().back().windowText, "<b>a & b</b>");
  responder.onBox = [](const MessageBoxRequest& box) {
    EXPECT_EQ(box.window->textFormat(), Qt::PlainText);
    return box.defaultAnswer;
  };
  MsgBox("Pellion", "<i>shown as written</i>");
}

// Closing a box the way a person does: the responder's CloseBox, the box's own close()
// (the title bar's button) or Esc on the real window.
TEST(MsgBox, ClosingGivesCancelWhereThereIsOne) {
  RecordingResponder responder;
  auto byTitleBar = [](const MessageBoxRequest& box) {
    box.window->close();
    return box.defaultAnswer;  // pressed only when the box did not close
  };
  auto byEscape = [](const MessageBoxRequest& box) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(box.window, &press);
    return box.defaultAnswer;
  };
  auto byCloseBox = [](const MessageBoxRequest&) { return CloseBox; };
  std::function<Answer(const MessageBoxRequest&)> ways[] = {byTitleBar, byEscape, byCloseBox};
  for (size_t way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    responder.onBox = ways[way];
    EXPECT_EQ(MsgBox("Pellion", "Not a valid address", RetryCancel | Exclamation), Cancel);
    EXPECT_EQ(MsgBox("Pellion", "x", YesNoCancel | DefaultButton1), Cancel);
    EXPECT_EQ(MsgBox("Pellion", "x", OKCancel), Cancel);
    EXPECT_EQ(MsgBox("Pellion", "x", OKOnly), OK);
  }
  // Yes/No and Abort/Retry/Ignore cannot be closed: the box stays until a button is
  // pressed, which the batch rule then does.
  for (size_t way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    bool stillShown = false;
    responder.onBox = [&](const MessageBoxRequest& box) {
      Answer a = ways[way](box);
      if (a != CloseBox) stillShown = box.window->isVisible();
      return a;
    };
    EXPECT_EQ(MsgBox("Pellion", "x", YesNo | DefaultButton2), No);
    EXPECT_EQ(MsgBox("Pellion", "x", AbortRetryIgnore | DefaultButton2), Retry);
    if (way != 2) {
      EXPECT_TRUE(stillShown);
    }
  }
}

TEST(MsgBox, AnswerThatIsNoButtonTakesTheDefault) {
  RecordingResponder responder;
  responder.QueueAnswers({Yes});
  EXPECT_EQ(MsgBox("Pellion", "x", RetryCancel | DefaultButton2), Cancel);
}

// Without a responder the offscreen platform is batch mode: a line on standard error and
// the default button, nothing waiting.
TEST(MsgBox, OffscreenWithoutResponderIsBatch) {
  ASSERT_EQ(CurrentResponder(), nullptr);
  ASSERT_TRUE(BatchMode());
  testing::internal::CaptureStderr();
  Answer a = MsgBox("Pellion", "No connection established,\r\nclick on Cancel",
                    YesNoCancel | DefaultButton2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a, No);
  EXPECT_EQ(err, "[Pellion] No connection established, click on Cancel\n");
  // With a responder the same process is not in batch mode, and nothing is written.
  RecordingResponder responder;
  EXPECT_FALSE(BatchMode());
  testing::internal::CaptureStderr();
  MsgBox("Pellion", "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A child process without a display: the toolkit picks the offscreen platform itself;
// with a display it cannot reach, it falls back to offscreen rather than end the host.
TEST(MsgBox, NoDisplayOrAnUnreachableOneIsBatchInAChildProcess) {
  const std::string unreachable = ":9997";
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X9997")) << "an X server uses :9997";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> display;
    std::string out, line;
  } cases[] = {
      {{"box", "Instrument not found", std::to_string(RetryCancel | Critical | DefaultButton2)},
       std::nullopt,
       "answer 2\n",
       "[Pellion] Instrument not found"},
      {{"box", "Done", std::to_string(OKOnly), "Quorell Scrivo 2"},
       std::nullopt,
       "answer 1\n",
       "[Quorell Scrivo 2] Done"},
      {{"box", "Unreachable", std::to_string(YesNo | DefaultButton2)},
       unreachable,
       "answer 7\n",
       "[Pellion] Unreachable"},
  };
  for (const Case& c : cases) {
    testsupport::ScopedEnv d("DISPLAY", c.display), w("WAYLAND_DISPLAY", std::nullopt),
        q("QT_QPA_PLATFORM", std::nullopt);
    auto r = testsupport::RunProbe(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(testsupport::OurLines(r.err), std::vector<std::string>{c.line}) << r.err;
    if (!c.display) {
      EXPECT_EQ(r.err, c.line + "\n") << "nothing else";
    }
  }
}

}  // namespace
