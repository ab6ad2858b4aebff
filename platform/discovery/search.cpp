/*
 * Runs several finders round-robin. Start starts each finder, and each Turn steps every active
 * one, marking it inactive once Step returns false. Progress and What read the same flags, and
 * Stop only clears them.
 */
#include "discovery/search.h"

namespace discovery {

Search::Search(std::vector<std::unique_ptr<Finder>> finders)
    : finders_(std::move(finders)), active_(finders_.size(), false) {}

void Search::Start() {
  for (size_t i = 0; i < finders_.size(); ++i) {
    finders_[i]->Start();
    active_[i] = true;
  }
}

bool Search::Turn(std::vector<Found>* found) {
  for (size_t i = 0; i < finders_.size(); ++i)
    if (active_[i]) active_[i] = finders_[i]->Step(found);
  return Searching();
}

void Search::Stop() { active_.assign(finders_.size(), false); }

bool Search::Searching() const {
  for (bool a : active_)
    if (a) return true;
  return false;
}

double Search::Progress() const {
  if (finders_.empty()) return 1.0;
  double sum = 0;
  for (size_t i = 0; i < finders_.size(); ++i) {
    const Finder& f = *finders_[i];
    // A finished finder counts as 1 and one with no known steps as 0, so two finders, one done and
    // one at 3 of 12, give 0.625.
    sum += !active_[i] ? 1.0 : f.StepsKnown() > 0 ? double(f.StepsDone()) / f.StepsKnown() : 0.0;
  }
  return sum / finders_.size();
}

std::string Search::What() const {
  std::string what;
  for (size_t i = 0; i < finders_.size(); ++i)
    if (active_[i]) what += (what.empty() ? "" : ", ") + finders_[i]->What();
  return what;
}

}  // namespace discovery
