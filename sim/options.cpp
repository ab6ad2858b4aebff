/*
 * Turns the command line into Options and derives two values from them. ParseOptions walks argv
 * once, taking each option as "--name value" or "--name=value". It checks every value against its
 * allowed words or range and throws UsageError with a message that names the option. Single-valued
 * options overwrite earlier uses, while --preload, --delay-after, --silent-after and --no-reply
 * add to their lists. The numeric, WxH, list and CMD@N forms all go through ParseNumber.
 * IdentityText and SendBudget give the *idn? answer and the per-write byte budget.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string_view>

namespace sim {
namespace {

constexpr std::size_t kMaxBlock = 999999999;  // a definite block header holds 9 digits
// 2^30 bytes, the largest --file-size allowed.
constexpr std::size_t kMaxFile = std::size_t{1} << 30;
// The bounds for each side of --size.
constexpr int kMinSide = 32;
constexpr int kMaxSide = 4096;

template <typename T>
T ParseNumber(std::string_view option, std::string_view text, T min, T max) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    throw UsageError(std::string(option) + ": expected a number from " + std::to_string(min) +
                     " to " + std::to_string(max) + ", got '" + std::string(text) + "'");
  }
  return value;
}

CommandMatch ParseMatch(std::string_view option, std::string_view text) {
  CommandMatch m;
  // The last '@' splits off the occurrence, so "READ?@3" means the third READ? and any earlier '@'
  // stays in the command. Without an '@' the occurrence keeps its default.
  if (auto at = text.rfind('@'); at != std::string_view::npos) {
    m.occurrence = ParseNumber<unsigned>(option, text.substr(at + 1), 1, 1000000);
    text = text.substr(0, at);
  }
  if (text.empty()) throw UsageError(std::string(option) + ": the command is empty");
  m.command = std::string(text);
  return m;
}

std::vector<std::size_t> ParseBlockSizes(std::string_view text) {
  std::vector<std::size_t> sizes;
  std::size_t start = 0;
  while (true) {
    // For the last piece comma is npos and substr takes the rest. "100,200" gives {100, 200}; an
    // empty piece, as in "100," or ",100", fails in ParseNumber.
    auto comma = text.find(',', start);
    sizes.push_back(
        ParseNumber<std::size_t>("--block-size", text.substr(start, comma - start), 1, kMaxBlock));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return sizes;
}

void ParseSize(std::string_view text, Options* o) {
  // Either x or X separates the sides: "640x480" gives 640 by 480, and each side must lie in
  // 32..4096.
  auto x = text.find_first_of("xX");
  if (x == std::string_view::npos)
    throw UsageError("--size: expected WxH, got '" + std::string(text) + "'");
  o->width = ParseNumber<int>("--size (width)", text.substr(0, x), kMinSide, kMaxSide);
  o->height = ParseNumber<int>("--size (height)", text.substr(x + 1), kMinSide, kMaxSide);
}

}  // namespace

std::string Options::IdentityText() const {
  // A non-empty --idn is used as given; otherwise the identity is built from the model with a
  // fixed serial and version.
  return idn.empty() ? "QUORELL," + model + ",SIM0001,1.0" : idn;
}

std::size_t Options::SendBudget(std::uint64_t sent) const {
  // With trickle each write carries a single byte; otherwise there is no limit.
  std::size_t budget = trickle ? 1 : std::numeric_limits<std::size_t>::max();
  if (dropAfterBytes)
    budget = std::min<std::uint64_t>(budget, *dropAfterBytes - std::min(*dropAfterBytes, sent));
  return budget;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string name(arg);
    std::optional<std::string> inlineValue;
    // Only arguments that start with "--" are split, at the first '='. "--log=a=b" gives name
    // --log and value "a=b", while "-h=x" stays whole and is reported as unknown.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = std::string(arg.substr(0, eq));
      inlineValue = std::string(arg.substr(eq + 1));
    }
    // An inline value is used as it is; otherwise the next argument is consumed, even one that
    // begins with "--".
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw UsageError(name + ": missing value");
      return argv[++i];
    };
    auto flag = [&] {
      // Flags refuse an inline value, so "--pty=1" is an error.
      if (inlineValue) throw UsageError(name + ": takes no value");
    };

    if (name == "--help" || name == "-h") {
      flag();
      o.help = true;
    } else if (name == "--port") {
      o.port = ParseNumber<int>(name, value(), 0, 65535);
    } else if (name == "--hislip") {
      o.hislipPort = ParseNumber<int>(name, value(), 0, 65535);
    } else if (name == "--hislip-max-message") {
      // A header and at least one byte of data.
      o.hislipMaxMessage = ParseNumber<std::uint64_t>(name, value(), 17, std::uint64_t{1} << 32);
    } else if (name == "--bind") {
      o.bind = value();
      if (o.bind.empty()) throw UsageError("--bind: the address is empty");
    } else if (name == "--vxi11") {
      o.vxi11Port = ParseNumber<int>(name, value(), 0, 65535);
    } else if (name == "--mdns") {
      o.mdnsName = value();
      // The name becomes one label in front of ".local", so it may not contain dots.
      if (o.mdnsName.empty() || o.mdnsName.find('.') != std::string::npos)
        throw UsageError("--mdns: a name without dots is needed");
    } else if (name == "--vxi11-max-recv") {
      o.vxi11MaxRecv = ParseNumber<std::uint32_t>(name, value(), 16, 1u << 24);
    } else if (name == "--pty") {
      flag();
      o.pty = true;
    } else if (name == "--idn") {
      o.idn = value();
      // The identity goes out as a single reply line, so it may not hold a line feed.
      if (o.idn.find('\n') != std::string::npos) throw UsageError("--idn: no line feeds");
    } else if (name == "--model") {
      o.model = value();
      if (o.model != "7612A" && o.model != "7613B") {
        throw UsageError("--model: expected 7612A or 7613B, got '" + o.model + "'");
      }
    } else if (name == "--size") {
      ParseSize(value(), &o);
    } else if (name == "--tiff") {
      std::string v = value();
      if (v == "palette")
        o.tiff = TiffKind::kPalette;
      else if (v == "rgb")
        o.tiff = TiffKind::kRgb;
      else if (v == "bilevel")
        o.tiff = TiffKind::kBilevel;
      else
        throw UsageError("--tiff: expected palette, rgb or bilevel, got '" + v + "'");
    } else if (name == "--compression") {
      std::string v = value();
      if (v == "none")
        o.compression = Compression::kNone;
      else if (v == "packbits")
        o.compression = Compression::kPackBits;
      else if (v == "lzw")
        o.compression = Compression::kLzw;
      else
        throw UsageError("--compression: expected none, packbits or lzw, got '" + v + "'");
    } else if (name == "--block-size") {
      o.blockSizes = ParseBlockSizes(value());
    } else if (name == "--indefinite-blocks") {
      flag();
      o.indefiniteBlocks = true;
    } else if (name == "--claim-length") {
      // The same nine-digit limit as the block sizes, since the claimed length is written into a
      // definite block header.
      o.claimedLength = ParseNumber<std::size_t>(name, value(), 0, kMaxBlock);
    } else if (name == "--name-form") {
      std::string v = value();
      if (v == "_T")
        o.nameForm = NameForm::kSuffixT;
      else if (v == ".TIF")
        o.nameForm = NameForm::kExtTif;
      else if (v == "both")
        o.nameForm = NameForm::kBoth;
      else if (v == "lower")
        o.nameForm = NameForm::kLower;
      else
        throw UsageError("--name-form: expected _T, .TIF, both or lower, got '" + v + "'");
    } else if (name == "--save-nothing") {
      flag();
      o.saveNothing = true;
    } else if (name == "--file-size") {
      o.fileSize = ParseNumber<std::size_t>(name, value(), 0, kMaxFile);
    } else if (name == "--preload") {
      std::string v = value();
      auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
        throw UsageError("--preload: expected NAME=FILE, got '" + v + "'");
      }
      // find splits at the first '=', so the name has none while the file path may contain '='.
      // Both sides have to be non-empty.
      o.preloads.push_back({v.substr(0, eq), v.substr(eq + 1)});
    } else if (name == "--delay-after") {
      std::string v = value();
      // rfind splits at the last '=', so the command part may itself contain '='. "SAVDTIF=500"
      // delays SAVDTIF by 500 ms, and the most allowed is 3600000 ms.
      auto eq = v.rfind('=');
      if (eq == std::string::npos) {
        throw UsageError("--delay-after: expected CMD=MS or CMD@N=MS, got '" + v + "'");
      }
      DelayRule rule;
      rule.match = ParseMatch(name, std::string_view(v).substr(0, eq));
      rule.ms = ParseNumber<unsigned>(name, std::string_view(v).substr(eq + 1), 0, 3600000);
      o.delays.push_back(rule);
    } else if (name == "--silent-after") {
      o.silentAfter.push_back(ParseMatch(name, value()));
    } else if (name == "--no-reply") {
      o.noReply.push_back(ParseMatch(name, value()));
    } else if (name == "--drop-after-bytes") {
      // Any 64-bit count is accepted; 0 leaves the connection no reply bytes at all.
      o.dropAfterBytes =
          ParseNumber<std::uint64_t>(name, value(), 0, std::numeric_limits<std::uint64_t>::max());
    } else if (name == "--one-client") {
      flag();
      o.oneClient = true;
    } else if (name == "--trickle") {
      flag();
      o.trickle = true;
    } else if (name == "--trickle-us") {
      // --trickle-us also turns trickling on, so it needs no separate --trickle.
      o.trickle = true;
      o.trickleUs = ParseNumber<unsigned>(name, value(), 0, 10000000);
    } else if (name == "--log") {
      o.logPath = value();
      if (o.logPath.empty()) throw UsageError("--log: the file name is empty");
    } else if (name == "--exit-on-eof") {
      flag();
      o.exitOnEof = true;
    } else if (name == "--render-to") {
      o.renderTo = value();
      if (o.renderTo.empty()) throw UsageError("--render-to: the file name is empty");
    } else {
      throw UsageError("unknown option '" + std::string(arg) + "' (see --help)");
    }
  }
  // Unless --help or --render-to is given, at least one of the four listeners has to be chosen;
  // --bind or --mdns alone is not enough.
  if (!o.help && o.renderTo.empty() && !o.port && !o.pty && !o.vxi11Port && !o.hislipPort) {
    throw UsageError(
        "nothing to listen on: give --port N (0 picks a free port), --vxi11 N, --hislip N "
        "and/or --pty");
  }
  return o;
}

const char* HelpText() {
  // A raw string that main prints unchanged for --help.
  return R"(Usage: analyzer-sim [--port N] [--pty] [--vxi11 N] [--hislip N] [options]

A simulated Quorell 7612A/7613B analyzer. Messages and replies end with a line feed.
Commands: *idn? *cls *OPC? CAT? PURG '<name>' STODMEMO SAVDTIF '<name>' ROPEN '<name>'
READ? CLOSE. Common commands (*...) in any case; device commands in upper case.

Where to listen (at least one):
  --port N                TCP port on loopback; 0 picks a free one. Prints "port N".
  --bind ADDR             listen on this numeric address only (default 127.0.0.1 and ::1)
  --pty                   a pseudo-terminal in raw mode (the serial path). Prints "pty PATH".
  --hislip N              HiSLIP on TCP port N (4880 is the usual one; 0 picks a free one),
                          device hislip0, synchronized mode. Prints "hislip N".
  --hislip-max-message N  the largest HiSLIP message clients may send, header included
                          (default 1048576, at least 17); larger ones get an Error
  --vxi11 N               VXI-11 core channel on TCP port N (0 picks a free one), device
                          inst0, with a portmapper on port 111 (TCP and UDP) of the same
                          addresses that also answers a broadcast GETPORT where the --bind
                          address's interface has broadcast. Prints "vxi11 N".
  --mdns NAME             announce what is served over multicast DNS as NAME on host
                          NAME.local: the raw socket (_scpi-raw._tcp), VXI-11's portmapper
                          (_vxi-11._tcp) and HiSLIP (_hislip._tcp), each at its port (needs
                          --bind with an IPv4 address). Prints "mdns NAME".
  --vxi11-max-recv N      the maxRecvSize VXI-11 links announce (default 65536, 16 or more);
                          a device_write with more data is refused with a parameter error

The instrument:
  --model 7612A|7613B     model in the identity (default 7613B)
  --idn TEXT              answer to *idn? (default "QUORELL,<model>,SIM0001,1.0")
  --size WxH              display size for SAVDTIF (default 640x480, 32..4096 each)
  --tiff palette|rgb|bilevel          TIFF colour form (default palette)
  --compression none|packbits|lzw     TIFF compression (default packbits)
  --name-form _T|.TIF|both|lower      stored name of SAVDTIF 'X': X_T (default), X.TIF,
                          both files, or lower case x_t
  --block-size N[,N...]   bytes per READ? block (default 16384); with a list, successive
                          blocks of one opened file take the sizes in turn, the last repeats
  --file-size N           SAVDTIF stores exactly N bytes: the TIFF cut short or followed
                          by filler bytes
  --preload NAME=FILE     put FILE's bytes into storage as NAME (repeatable)
  --render-to FILE        write the display TIFF to FILE and exit

Faults (CMD is a whole command or its first word, any case; CMD@K means its K-th
occurrence only, counted over all clients):
  --delay-after CMD=MS    handle CMD (and so reply to it) MS ms after it is due (repeatable)
  --silent-after CMD      from CMD on, answer and handle nothing more (repeatable)
  --no-reply CMD          handle CMD but withhold its reply; later commands are answered
                          (repeatable)
  --drop-after-bytes N    close a connection once N reply bytes were sent on it; on the
                          pty the line goes dead instead
  --save-nothing          SAVDTIF stores no file
  --indefinite-blocks     READ? answers "#0<bytes>" and its line feed
  --claim-length N        READ? block headers declare N bytes, whatever follows
  --one-client            refuse (close at once) a second TCP client while one is connected
  --trickle               send replies one byte at a time, 1 ms apart
  --trickle-us N          the same, N microseconds apart

Other:
  --log FILE              transcript: "<ms since start> <dir> <text>", dir '<' command,
                          '>' reply, '-' event; flushed per line
  --exit-on-eof           exit when standard input closes
  --help                  this text

SIGTERM and SIGINT end it cleanly. Exit status: 0 normal, 1 run-time error, 2 bad usage.
)";
}

}  // namespace sim
