/*
 * Carries out the analyzer's commands against in-memory storage. Handle trims a line, splits it
 * into keyword and argument and dispatches on the keyword, returning a Reply only for queries.
 * SAVDTIF renders and encodes the display once, caches it in image_, and stores that same FileData
 * under the names its name form picks. ROPEN points open_ at a stored file, and each READ? then
 * hands out the next slice of it as a block whose size and header come from the options. State
 * changes and ignored commands go to the transcript as events.
 */
#include "instrument.h"

#include <algorithm>
#include <cctype>

#include "ascii.h"
#include "display.h"
#include "tiff_encode.h"

namespace sim {
namespace {

// The argument of PURG, SAVDTIF and ROPEN: a name in single or double quotes, or bare.
std::string NameArgument(std::string_view arg) {
  // Quotes are stripped only when both ends carry the same quote character and at least two
  // characters remain: "'AB'" gives AB, "'AB" stays as it is, and "''" gives the empty name.
  arg = Trim(arg);
  if (arg.size() >= 2 && (arg.front() == '\'' || arg.front() == '"') && arg.back() == arg.front()) {
    arg = arg.substr(1, arg.size() - 2);
  }
  return std::string(arg);
}

}  // namespace

Instrument::Instrument(const Options& options, Transcript& log) : options_(options), log_(log) {}

FileData Instrument::SavedImage() {
  // The image is built on first use and then reused, so every later save, and --render-to, gets
  // the same buffer.
  if (!image_) {
    Bytes bytes =
        EncodeTiff(RenderDisplay(options_.width, options_.height, options_.model), options_.tiff,
                   options_.compression, "QUORELL " + options_.model + " analyzer-sim");
    if (options_.fileSize) {
      // Filler after the image: a byte pattern, so that misplaced blocks show.
      std::size_t old = bytes.size();
      // resize cuts the TIFF short when fileSize is smaller and pads it when it is larger; only
      // the padded tail, from the old size on, gets the offset-dependent filler.
      bytes.resize(*options_.fileSize);
      for (std::size_t i = old; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    image_ = std::make_shared<const Bytes>(std::move(bytes));
  }
  return image_;
}

Reply Instrument::Text(std::string text) {
  Reply r;
  r.description = text;
  r.head = std::move(text);
  r.tail = '\n';  // not "\n": GCC 12 at -O3 warns falsely (-Wrestrict) on it
  return r;
}

void Instrument::Save(const std::string& base) {
  if (base.empty()) {
    log_.Event("SAVDTIF without a name, nothing saved");
    return;
  }
  if (options_.saveNothing) {
    log_.Event("save stores nothing (--save-nothing)");
    return;
  }
  // Only kBoth yields two names, and each is stored with the same image pointer: base "X" gives
  // X_T and X.TIF, while kLower gives x_t.
  std::vector<std::string> names;
  switch (options_.nameForm) {
    case NameForm::kSuffixT:
      names = {base + "_T"};
      break;
    case NameForm::kExtTif:
      names = {base + ".TIF"};
      break;
    case NameForm::kBoth:
      names = {base + "_T", base + ".TIF"};
      break;
    case NameForm::kLower:
      names = {Lower(base) + "_t"};
      break;
  }
  FileData image = SavedImage();
  for (const std::string& name : names) {
    storage_.Store(name, image);
    log_.Event("saved " + name + " " + std::to_string(image->size()) + " bytes");
  }
}

Reply Instrument::ReadBlock() {
  Reply r;
  r.tail = '\n';  // not "\n": GCC 12 at -O3 warns falsely (-Wrestrict) on it
  if (open_) {
    const auto& sizes = options_.blockSizes;
    // The n-th block of an opened file takes the n-th listed size, and the last size repeats: with
    // sizes 100,200 the blocks are 100, 200, 200 and so on.
    std::size_t want = sizes[std::min(open_->blocks, sizes.size() - 1)];
    r.data = open_->data;
    r.offset = open_->position;
    // The length is clipped to what is left, so once the end is reached each READ? gives an empty
    // block. The reply refers to the shared file by offset and length instead of holding a slice.
    r.length = std::min(want, open_->data->size() - open_->position);
    open_->position += r.length;
    ++open_->blocks;
  } else {
    log_.Event("READ? with no file open: empty block");
  }
  // The digits come from --claim-length when it is set, else from the real length. 16384 bytes
  // give digits "16384" and header "#516384"; an empty block gives "#10".
  std::string digits = std::to_string(options_.claimedLength.value_or(r.length));
  // Not "#" + std::string: GCC 12 at -O3 warns falsely (-Wrestrict) on "literal" + string.
  r.head =
      options_.indefiniteBlocks ? std::string("#0") : '#' + std::to_string(digits.size()) + digits;
  r.description = std::string("block ").append(std::to_string(r.length)) + " bytes";
  if (options_.indefiniteBlocks) r.description += " (indefinite)";
  if (options_.claimedLength) r.description += " (header says " + digits + ")";
  return r;
}

std::optional<Reply> Instrument::Handle(std::string_view line) {
  line = Trim(line);
  if (line.empty()) return std::nullopt;
  auto space = line.find_first_of(" \t");
  std::string_view keyword = line.substr(0, space);
  // The argument keeps its leading blank, which NameArgument trims off.
  std::string_view arg = space == std::string_view::npos ? std::string_view() : line.substr(space);

  // Common commands are case-insensitive; the device commands are upper case.
  if (EqualsNoCase(keyword, "*IDN?")) return Text(options_.IdentityText());
  if (EqualsNoCase(keyword, "*OPC?")) return Text("1");
  if (EqualsNoCase(keyword, "*CLS")) return std::nullopt;
  if (keyword == "CAT?") return Text(storage_.Catalog());
  if (keyword == "STODMEMO") return std::nullopt;
  if (keyword == "READ?") return ReadBlock();
  if (keyword == "CLOSE") {
    if (open_) log_.Event("closed " + open_->name);
    open_.reset();
    return std::nullopt;
  }
  if (keyword == "SAVDTIF") {
    Save(NameArgument(arg));
    return std::nullopt;
  }
  if (keyword == "PURG") {
    std::string name = NameArgument(arg);
    log_.Event(storage_.Purge(name) ? "purged " + name : "PURG: no file " + name);
    return std::nullopt;
  }
  if (keyword == "ROPEN") {
    std::string name = NameArgument(arg);
    // The previous file is dropped first, so a failed ROPEN leaves no file open and the READ?
    // commands after it get empty blocks.
    open_.reset();
    if (FileData data = storage_.Find(name)) {
      open_ = OpenFile{name, data};
      log_.Event("opened " + name + " " + std::to_string(data->size()) + " bytes");
    } else {
      log_.Event("ROPEN: no file " + name);
    }
    return std::nullopt;
  }
  // An unknown command gets no reply, only a transcript event.
  log_.Event("unknown command, ignored");
  return std::nullopt;
}

}  // namespace sim
