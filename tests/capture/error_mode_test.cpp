// The two error modes: what passes, what is thrown, what becomes the pending error.
#include "shared/error_mode.h"

#include <gtest/gtest.h>

#include "com/errorinfo.h"

namespace {

constexpr HRESULT kTimeout = static_cast<HRESULT>(0x80042003);

// Step returns true for both S_OK and S_FALSE and records nothing, whichever mode was entered
// last.
TEST(ErrorModeTest, SuccessesPassInBothModes) {
  ErrorMode mode;
  for (bool report : {true, false}) {
    // The same helper is used throughout: Report is entered on the first pass and Ignore on the
    // second.
    report ? mode.Report() : mode.Ignore();
    EXPECT_TRUE(mode.Step(S_OK));
    EXPECT_TRUE(mode.Step(S_FALSE));
    EXPECT_FALSE(mode.Pending());
  }
}

// com::SetError's result is passed straight to Step, so the thrown StepError must carry that code
// together with the description stored with it.
TEST(ErrorModeTest, ReportModeThrowsTheFailureWithItsDescription) {
  ErrorMode mode;  // a new helper reports
  try {
    mode.Step(com::SetError(kTimeout, "no reply within 500 ms"));
    // Reached only if Step returned instead of throwing.
    FAIL() << "no StepError";
  } catch (const StepError& e) {
    EXPECT_EQ(e.number, kTimeout);
    EXPECT_EQ(e.description, "no reply within 500 ms");
  }
  // Note throws in report mode as well, and a failure that was thrown is not also kept as pending.
  EXPECT_THROW(mode.Note(DISP_E_BADINDEX, "Subscript out of range"), StepError);
  EXPECT_FALSE(mode.Pending());
}

TEST(ErrorModeTest, IgnoreModeKeepsTheLastFailureUntilAModeIsEntered) {
  ErrorMode mode;
  mode.Ignore();
  // In ignore mode a failing Step returns false rather than throwing, and each later failure
  // replaces the pending one.
  EXPECT_FALSE(mode.Step(com::SetError(kTimeout, "first")));
  EXPECT_FALSE(mode.Step(com::SetError(E_FAIL, "second")));
  EXPECT_TRUE(mode.Step(S_OK)) << "a success leaves the pending error";
  EXPECT_TRUE(mode.Pending());
  EXPECT_EQ(mode.PendingNumber(), E_FAIL);
  EXPECT_EQ(mode.PendingDescription(), "second");
  // Entering a mode clears the pending error and its description, even when that mode is already
  // the one in force.
  mode.Ignore();
  EXPECT_FALSE(mode.Pending());
  EXPECT_EQ(mode.PendingDescription(), "");
  mode.Note(S_OK, "a failure found another way");
  EXPECT_EQ(mode.PendingNumber(), E_FAIL) << "never taken for success";
  // Entering report mode also clears what ignore mode kept.
  mode.Report();
  EXPECT_FALSE(mode.Pending());
}

// Error information is used only when its number matches the failure; otherwise the description is
// com::ResultText for the number.
TEST(ErrorModeTest, DescriptionsComeFromTheMatchingErrorInformationOnly) {
  ErrorMode mode;
  mode.Ignore();
  mode.Step(E_NOINTERFACE);  // no information at all
  EXPECT_EQ(mode.PendingDescription(), com::ResultText(E_NOINTERFACE));
  // This information carries kTimeout, so the E_FAIL step below must not take its description.
  com::SetError(kTimeout, "left behind by an earlier call");
  mode.Step(E_FAIL);
  EXPECT_EQ(mode.PendingDescription(), com::ResultText(E_FAIL));
  mode.Step(com::SetError(E_FAIL, "this one"));
  EXPECT_EQ(mode.PendingDescription(), "this one");
  // Step took the information for the matching failure, so none is left for a later call.
  EXPECT_EQ(com::TakeError(S_OK).description, u"") << "the information was taken";
}

}  // namespace
