/*
 * Builds the inputs the regression test runs, one Case each, with every input made by its own
 * lambda only when a test calls input(). The hislip and framing cases script a conversation
 * through their builders, where the order of the chained calls is the order of events. The typelib
 * cases serialize a library model built by hand. The image cases generate a small file and then
 * overwrite some of its bytes. Cases() keeps the table in a function-local static, so it is built
 * on the first call and the reference it returns stays valid until the program ends.
 */
#include "regression_cases.h"

#include <tiffio.h>

#include "com/guid.h"
#include "com/typelib_model.h"
#include "framing_input.h"
#include "hislip_input.h"
#include "instrument_io/hislip_message.h"
#include "seeds.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tiff_maker.h"

namespace fuzz_regression {

using namespace framing_fuzz;

// The params are taken by value and moved into the put, so an empty vector gives a put with no
// parameter at all; the typelib case here and the FuzzFindings test both depend on that.
std::string PutOnlyLibrary(std::vector<com::tlb::Param> params) {
  namespace tlb = com::tlb;
  tlb::Library lib;
  lib.name = "Lib";
  lib.libid = com::Guid("{95C74BE0-E1AA-46A8-A6A6-DEFCE039FCCA}");
  lib.major = 1;
  tlb::TypeEntry itf;
  itf.name = "IThing";
  itf.guid = com::Guid("{AFF8D8F8-CE0D-11D3-98BB-00108301CB39}");
  itf.base = "IDispatch";
  itf.typeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
  tlb::Function put;
  put.name = "Value";
  put.memid = 5;
  put.invkind = INVOKE_PROPERTYPUT;
  put.slot = 7;
  put.result = {{VT_HRESULT}, {}};
  put.params = std::move(params);
  itf.functions.push_back(put);
  lib.types.push_back(itf);
  // The bytes are copied into a std::string so that this input has the same type as every other
  // case's, zero bytes included.
  std::vector<uint8_t> bytes = tlb::Serialize(lib);
  return std::string(bytes.begin(), bytes.end());
}

const std::vector<Case>& Cases() {
  // Each entry lists target, name, what went wrong and the input's maker, in the field order of
  // Case.
  static const std::vector<Case> cases = {
      {"hislip", "maximum-message-size-of-more-than-8-bytes",
       "an AsyncMaximumMessageSizeResponse whose payload was longer than its 8 bytes was taken "
       "for its first 8",
       [] {
         using hislip_fuzz::IdChoice;
         // The last payload is one 0x08 byte followed by 35 zero bytes, 36 bytes in all, which is
         // more than the 8 this response carries.
         return hislip_fuzz::Builder(0x10)
             .Message(false, hislip::kInitializeResponse, 0, IdChoice::kLiteral, {}, 0x01000003)
             .Message(true, hislip::kAsyncInitializeResponse, 0, IdChoice::kZero)
             .Message(true, hislip::kAsyncMaximumMessageSizeResponse, 0, IdChoice::kZero,
                      std::string("\x08") + std::string(35, '\0'))
             .Do(kWrite)
             .Bytes();
       }},
      {"hislip", "rest-of-a-message-for-no-message-in-particular",
       "the rest of a reply with MessageID 0xFFFFFFFF, which a text read ended inside its "
       "message, was read after the next command when it had not arrived before it",
       [] {
         // The reply holds two lines under an unknown message id. The first text read stops after
         // "A\n" and leaves "rest\n" unread. Only then does the second command's reply, "B\n",
         // follow.
         return hislip_fuzz::Builder()
             .Do(kWrite)
             .Message(false, hislip::kDataEnd, 0, hislip_fuzz::IdChoice::kUnknown, "A\nrest\n")
             .Do(kReadText)
             .Do(kWrite)
             .Data("B\n")
             .Do(kReadText)
             .Bytes();
       }},
      {"hislip", "a-command-that-never-went-out",
       "a command that timed out before any of it went out dropped the rest of the reply "
       "before it, or not, depending on how the reply had arrived",
       [] {
         // This is the same reply as the case above, but the second command times out instead of
         // going out, and a text read follows it anyway.
         return hislip_fuzz::Builder()
             .Do(kWrite)
             .Message(false, hislip::kDataEnd, 0, hislip_fuzz::IdChoice::kUnknown, "A\nrest\n")
             .Do(kReadText)
             .Do(kWriteTimesOut)
             .Do(kReadText)
             .Bytes();
       }},
      {"hislip", "rest-of-a-reply-runs-into-the-next",
       "what was left of a reply that a text read ended inside its message ran into the reply "
       "to the next command, whose message the rest of the old one never ended",
       [] {
         // The first read stops after "ab\n" and leaves "cd" inside a message that is not ended.
         // The next reply's message then uses an id from before and is followed by "xy\n".
         return hislip_fuzz::Builder()
             .Do(kWrite)
             .Data("ab\ncd", false)
             .Do(kReadText)
             .Do(kWrite)
             .Message(false, hislip::kDataEnd, 0, hislip_fuzz::IdChoice::kBefore, "ef")
             .Data("xy\n")
             .Do(kReadText)
             .Bytes();
       }},
      {"framing", "whole-reply-over-the-limit",
       "a reply longer than the limit passed when it arrived in one read together with its "
       "terminator, and failed when it arrived in pieces",
       [] {
         // x is 21 bytes, far over the limit of 4. It is sent three ways: as a text line ending in
         // CRLF, inside a "#0" block ending at a newline, and, once kDefaultLimit has restored the
         // limit, as a plain line.
         const std::string x(21, 'x');
         return Builder(false)
             .Limit(4)
             .Data(x + "\r\n")
             .Do(kReadText)
             .Do(kWrite)
             .Data("#0" + x + "\n")
             .Do(kReadBlock)
             .Do(kWrite)
             .Do(kDefaultLimit)
             .Data(x + "\n")
             .Do(kReadText)
             .Bytes();
       }},
      {"framing", "gpib-block-ended-early",
       "when a bus marked the end of a message inside a block whose bytes were already read "
       "ahead, the block failed but its bytes stayed, and the next text read returned them "
       "as a reply",
       [] {
         // The "#2" header announces a 20-byte block, but only "ab" follows in that piece, and
         // "next" arrives as a separate piece. The block read comes before the text read, so any
         // bytes the block leaves behind reach the text read.
         return Builder(true)
             .Data("#220ab", true)
             .Data("next", true)
             .Do(kReadBlock)
             .Do(kReadText)
             .Bytes();
       }},
      {"registry_script", "keys-nested-without-end",
       "the parser recursed once per nested key and overflowed the stack (and registering a "
       "few thousand levels took minutes)",
       [] {
         // The input nests 100000 levels deep: 200000 bytes of "a{" pairs, then 100000 closing
         // braces, all inside the HKCR root block.
         const int n = 100000;
         std::string s = "HKCR\n{\n";
         for (int i = 0; i < n; ++i) s += "a{";
         for (int i = 0; i < n; ++i) s += "}";
         return s + "\n}\n";
       }},
      {"typelib", "property-put-without-a-value",
       "a library whose property put has no parameter loaded, and asking for the put's names "
       "read the parameter before the first",
       [] { return PutOnlyLibrary({}); }},
      {"typelib", "functions-of-a-coclass",
       "functions of a coclass or alias were never checked yet were described and planned: a "
       "type of an unknown kind gave a description of the wrong shape, a pointer to nothing "
       "was read past its end",
       [] {
         namespace tlb = com::tlb;
         // The library has a coclass carrying a function, with no interface anywhere.
         tlb::Library lib;
         lib.name = "Lib";
         tlb::TypeEntry coclass;
         coclass.kind = tlb::Kind::CoClass;
         coclass.name = "Thing";
         tlb::Function f;
         f.name = "Odd";
         f.result = {{VT_HRESULT}, {}};
         // The first parameter's type list starts with 90, which the parameter's name marks as
         // unknown. The second is VT_PTR with nothing after it, a pointer to nothing.
         f.params = {{"unknown", {{90, VT_BSTR}, {}}, PARAMFLAG_FIN},
                     {"nothing", {{VT_PTR}, {}}, PARAMFLAG_FIN}};
         coclass.functions.push_back(f);
         lib.types.push_back(coclass);
         std::vector<uint8_t> bytes = tlb::Serialize(lib);
         return std::string(bytes.begin(), bytes.end());
       }},
      {"typelib", "accessors-sharing-a-member-id",
       "the target's own check counted a member's names against the wrong accessor: names "
       "come from the getter, which may take more parameters than another accessor",
       [] {
         namespace tlb = com::tlb;
         tlb::Library lib;
         lib.name = "Lib";
         tlb::TypeEntry itf;
         itf.name = "IThing";
         itf.base = "IDispatch";
         itf.typeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE;
         // Every getter made here has memid 1 and differs only in name, slot and parameters, so
         // both functions below are accessors of one member.
         auto getter = [](const char* name, uint16_t slot, std::vector<tlb::Param> params) {
           tlb::Function f;
           f.name = name;
           f.memid = 1;
           f.invkind = INVOKE_PROPERTYGET;
           f.slot = slot;
           f.result = {{VT_HRESULT}, {}};
           f.params = std::move(params);
           return f;
         };
         // result is the out, retval pointer to I4. Short takes it alone, and Long takes two I4
         // indexes before it, three parameters against one.
         const tlb::Param result{
             "result", {{VT_PTR, VT_I4}, {}}, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL};
         const tlb::Param index{"index", {{VT_I4}, {}}, PARAMFLAG_FIN};
         itf.functions = {getter("Short", 7, {result}), getter("Long", 8, {index, index, result})};
         lib.types.push_back(itf);
         std::vector<uint8_t> bytes = tlb::Serialize(lib);
         return std::string(bytes.begin(), bytes.end());
       }},
      {"bmp", "os2-height-above-32767",
       "the 16-bit height of an OS/2 bitmap was read as signed, so a truncated 4x65535 file "
       "loaded as a 4x1 image",
       [] {
         fuzz_seeds::BmpLayout layout;
         // The comma operator sets all four fields in one statement: a 4x1 image at 24 bits per
         // pixel with the core header.
         layout.width = 4, layout.height = 1, layout.bpp = 24, layout.core = true;
         std::string file = fuzz_seeds::MakeBmp(layout);
         file[20] = '\xff', file[21] = '\xff';  // bcHeight 65535, with one row of pixels
         return std::string(1, '\0') + file;
       }},
      {"imaging_load", "tiles-of-billions-of-pixels",
       "a small tiled file whose tile tags declared 311952x311952 pixels made the loader "
       "allocate a 97 GB tile buffer before reading any data",
       [] {
         // dir lasts only as long as this lambda, but the file's bytes are read back into memory
         // first, so the input no longer needs the file.
         testsupport::TempDir dir;
         imaging_test::TiffLayout layout;
         layout.tiled = true;
         const std::string path = dir / "tiled.tif";
         imaging_test::WriteTiff(path, layout, [](uint32_t x, uint32_t, uint32_t) { return x; });
         std::vector<uint8_t> f = testsupport::ReadBytes(path);
         // Only the two tile tags are rewritten, and the file's small data stays as written. The
         // tags now claim 311952 x 311952 = 97,314,050,304 pixels per tile.
         imaging_test::SetLongTag(f, TIFFTAG_TILEWIDTH, 311952);
         imaging_test::SetLongTag(f, TIFFTAG_TILELENGTH, 311952);
         return std::string(f.begin(), f.end());
       }},
  };
  return cases;
}

// gtest uses this overload instead of dumping the struct's bytes, so a failing parameter is shown
// as its target and name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.target << " " << c.name; }

}  // namespace fuzz_regression
