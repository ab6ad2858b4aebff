// Command-line options of analyzer-sim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

enum class TiffKind { kPalette, kRgb, kBilevel };
enum class Compression { kNone, kPackBits, kLzw };
enum class NameForm { kSuffixT, kExtTif, kBoth, kLower };

// A command pattern of a fault option: the command's text (whole line, or its first word),
// compared ignoring case, and optionally only its n-th occurrence (1-based, 0 = every one).
struct CommandMatch {
  std::string command;
  unsigned occurrence = 0;
};

struct DelayRule {
  CommandMatch match;
  unsigned ms = 0;
};

struct Preload {
  std::string name;
  std::string path;
};

struct Options {
  std::optional<int> port;  // 0 = pick a free one
  std::string bind;         // empty = 127.0.0.1 and ::1
  bool pty = false;
  std::optional<int> vxi11Port;              // 0 = pick a free one
  std::uint32_t vxi11MaxRecv = 1u << 16;     // the maxRecvSize VXI-11 links announce
  std::optional<int> hislipPort;             // 0 = pick a free one
  std::uint64_t hislipMaxMessage = 1 << 20;  // the largest message HiSLIP clients may send
  std::string mdnsName;                      // empty = not announced
  std::string idn;                           // empty = derived from model
  std::string model = "7613B";
  int width = 640;
  int height = 480;
  TiffKind tiff = TiffKind::kPalette;
  Compression compression = Compression::kPackBits;  // small enough for six blocks
  std::vector<std::size_t> blockSizes{16384};
  bool indefiniteBlocks = false;             // "#0<bytes>" in place of "#<n><len><bytes>"
  std::optional<std::size_t> claimedLength;  // header length that READ? claims
  NameForm nameForm = NameForm::kSuffixT;
  bool saveNothing = false;
  std::optional<std::size_t> fileSize;
  std::vector<Preload> preloads;
  std::vector<DelayRule> delays;
  std::vector<CommandMatch> silentAfter;
  std::vector<CommandMatch> noReply;
  std::optional<std::uint64_t> dropAfterBytes;
  bool oneClient = false;
  bool trickle = false;
  unsigned trickleUs = 1000;
  std::string logPath;
  bool exitOnEof = false;
  std::string renderTo;  // render the display into this file and exit
  bool help = false;

  std::string IdentityText() const;
  // How many reply bytes may go out now on a line that has sent `sent`: one at a time under
  // --trickle, and none past --drop-after-bytes.
  std::size_t SendBudget(std::uint64_t sent) const;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws UsageError with a message that names the offending option.
Options ParseOptions(int argc, char** argv);
const char* HelpText();

}  // namespace sim
