// Serial ports present on the machine: the device nodes ttyS<n>, ttyUSB<n> and ttyACM<n>
// that open and answer as terminals. The standard 8250 nodes exist whether or not a UART
// is behind them; opening an absent one fails, which is what tells them apart.
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "discovery/finder.h"

namespace discovery {
namespace {

// The family's order in the list and the port number, or -1 for another name.
int Family(std::string_view name, long* number) {
  static constexpr std::string_view kPrefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
  for (int i = 0; i < 3; ++i) {
    std::string_view p = kPrefixes[i];
    if (name.size() <= p.size() || name.substr(0, p.size()) != p || name.size() > p.size() + 6)
      continue;
    std::string_view digits = name.substr(p.size());
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      continue;
    *number = std::stol(std::string(digits));
    return i;
  }
  return -1;
}

bool OpensAsTerminal(const std::string& path) {
  // Non-blocking, so that a port waiting for carrier does not hold the search.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  bool ok = tcgetattr(fd, &t) == 0;
  close(fd);
  return ok;
}

class SerialPortFinder : public Finder {
 public:
  explicit SerialPortFinder(std::string folder) : folder_(std::move(folder)) {}

  std::string What() const override { return "serial ports"; }

  void Start() override {
    struct Candidate {
      int family;
      long number;
      std::string name;
    };
    std::vector<Candidate> candidates;
    if (DIR* dir = opendir(folder_.c_str())) {
      while (dirent* e = readdir(dir)) {
        long number = 0;
        int family = Family(e->d_name, &number);
        if (family >= 0) candidates.push_back({family, number, e->d_name});
      }
      closedir(dir);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.family != b.family ? a.family < b.family : a.number < b.number;
    });
    paths_.clear();
    for (const auto& c : candidates) paths_.push_back(folder_ + "/" + c.name);
    next_ = 0;
  }

  bool Step(std::vector<Found>* found) override {
    if (next_ >= paths_.size()) return false;
    const std::string& path = paths_[next_++];
    if (OpensAsTerminal(path)) found->push_back({"ASRL" + path + "::INSTR", "Serial port", ""});
    return next_ < paths_.size();
  }

  int StepsDone() const override { return static_cast<int>(next_); }
  int StepsKnown() const override { return static_cast<int>(paths_.size()); }

 private:
  std::string folder_;
  std::vector<std::string> paths_;
  size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Finder> MakeSerialPortFinder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return std::make_unique<SerialPortFinder>(std::move(folder));
}

}  // namespace discovery
