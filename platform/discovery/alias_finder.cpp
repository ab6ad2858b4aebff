// The instrument I/O library's aliases: text values under its Aliases key, the value's
// name being the alias and its data the address it stands for.
#include "com/registry.h"
#include "discovery/finder.h"

namespace discovery {
namespace {

constexpr const char* kAliasesKey = "HKCU\\Software\\Quorell\\InstrumentIO\\Aliases";

class AliasFinder : public Finder {
 public:
  std::string What() const override { return "aliases"; }
  void Start() override { done_ = false; }
  bool Step(std::vector<Found>* found) override {
    if (done_) return false;
    done_ = true;
    std::vector<com::registry::Value> values;
    // A missing key is simply no aliases.
    if (com::registry::ListValues(kAliasesKey, &values) != ERROR_SUCCESS) return false;
    for (const auto& v : values)
      if (v.type == REG_SZ && !v.name.empty())
        found->push_back({v.name, "Alias for " + v.text, ""});
    return false;
  }
  int StepsDone() const override { return done_ ? 1 : 0; }
  int StepsKnown() const override { return 1; }

 private:
  bool done_ = true;
};

}  // namespace

std::unique_ptr<Finder> MakeAliasFinder() { return std::make_unique<AliasFinder>(); }

}  // namespace discovery
