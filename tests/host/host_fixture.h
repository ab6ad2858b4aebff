// What the in-process host tests share: a private registry with the test add-in
// registered, the Qt application, a responder made of lambdas, and the probe's picture.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "probe_picture.h"
#include "ui/ui.h"

namespace hosttest {

inline constexpr char kProbe[] = "HostProbe.Probe";

// The folder of the test's own files (inside the private registry's folder).
const std::string& Scratch();

// Records every message box and answers with `answer`; hands each modal window to `modal`.
class TestResponder : public ui::Responder {
 public:
  std::function<void(ui::Form&)> modal = [](ui::Form&) {};
  ui::Answer answer = ui::OK;
  std::vector<ui::MessageBoxRequest> boxes;

  ui::Answer OnMessageBox(const ui::MessageBoxRequest& box) override {
    boxes.push_back(box);
    return answer;
  }
  void OnModal(ui::Form& form) override { modal(form); }
};

// Installs a responder for one scope.
class Responding {
 public:
  explicit Responding(ui::Responder* r) : before_(ui::SetResponder(r)) {}
  ~Responding() { ui::SetResponder(before_); }

 private:
  ui::Responder* before_;
};

// Empty when the image shows the probe's picture exactly; else where it differs.
inline std::string DiffersFromProbe(const QImage& image) {
  if (image.width() != probe::kWidth || image.height() != probe::kHeight)
    return "size " + std::to_string(image.width()) + "x" + std::to_string(image.height());
  for (int y = 0; y < probe::kHeight; ++y)
    for (int x = 0; x < probe::kWidth; ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != probe::Colour(probe::Index(x, y)))
        return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return {};
}

}  // namespace hosttest
