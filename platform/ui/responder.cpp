/*
 * Keeps the process-wide responder in one file-local pointer; setting it hands back whichever was
 * there before.
 */
#include "ui/responder.h"

namespace ui {
namespace {

Responder* responder = nullptr;

}  // namespace

Responder* SetResponder(Responder* r) {
  Responder* before = responder;
  responder = r;
  return before;
}

Responder* CurrentResponder() { return responder; }

}  // namespace ui
