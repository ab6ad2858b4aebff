// One search over several finders at once: each turn gives every finder still searching one
// step, so a slow way of finding (a LAN that is listened to until its time is up) runs
// beside the quick ones instead of after them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "discovery/finder.h"

namespace discovery {

class Search {
 public:
  explicit Search(std::vector<std::unique_ptr<Finder>> finders);

  void Start();
  // One step of each finder still searching; appends what they found. False once every
  // finder is done (or the search was stopped).
  bool Turn(std::vector<Found>* found);
  void Stop();
  bool Searching() const;
  // How far the search is, from 0 to 1.
  double Progress() const;
  // The ways of finding still at work: "serial ports, LAN (mDNS)".
  std::string What() const;

 private:
  std::vector<std::unique_ptr<Finder>> finders_;
  std::vector<bool> active_;
};

}  // namespace discovery
