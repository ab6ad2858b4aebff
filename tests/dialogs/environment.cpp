// One private registry for the test program, with the servers the dialogs create.
#include <gtest/gtest.h>

#include <memory>

#include "com/activation.h"
#include "dialog_fixture.h"
#include "support/private_registry.h"

namespace {

class RegisteredServers : public ::testing::Environment {
 public:
  void SetUp() override {
    registry_ = std::make_unique<testsupport::PrivateRegistry>();
    // Each test checks this: a failure here would otherwise only skip them.
    dialogtest::RegistrationFailure() = dialogtest::RegisterServers();
    CoInitialize(nullptr);
  }
  void TearDown() override {
    ReleaseCaptureDialog();
    SharedSession = nullptr;
    SharedIoFactory = nullptr;
    CoUninitialize();
    registry_.reset();
  }

 private:
  std::unique_ptr<testsupport::PrivateRegistry> registry_;
};

[[maybe_unused]] ::testing::Environment* const kServers =
    ::testing::AddGlobalTestEnvironment(new RegisteredServers);

}  // namespace
