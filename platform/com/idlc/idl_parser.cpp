// The interface-definition grammar: the subset the components are described in, read
// into declarations that the checks then complete.
#include "idl_parser.h"

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "idl_checks.h"
#include "idl_lexer.h"

namespace idlc {

using namespace com::tlb;

namespace {

// One name or name(value) entry of a bracketed attribute list.
struct Attribute {
  std::string name;
  std::string value;  // raw text inside the parentheses, or the string's content
  bool hasValue = false;
};
using Attributes = std::vector<Attribute>;

// Returns the first entry with the name, or null. A repeated attribute is not an error, and only
// its first value is read.
const Attribute* FindAttr(const Attributes& a, const std::string& name) {
  for (const auto& x : a)
    if (x.name == name) return &x;
  return nullptr;
}

// A recursive-descent parser over one Lexer. Each rule starts at its first token and leaves the
// lexer on the token after it. Types collect in d_ until Library hands them to Resolve.
class Parser {
 public:
  Parser(const std::string& text, const std::string& file) : lex_(text, file) { d_.file = file; }

  // Top level: import lines are skipped, and interfaces may also come before the library block,
  // where they join the same declarations and are resolved with it. Attributes are read before the
  // keyword that decides which rule they belong to.
  void File(Library* lib) {
    bool haveLibrary = false;
    while (tok().kind != Tok::End) {
      if (IsIdent("import")) {
        Next();
        Expect(Tok::String);
        ExpectPunct(";");
        continue;
      }
      Attributes attrs = OptAttributes();
      if (IsIdent("library")) {
        if (haveLibrary) Fail("only one library per file");
        haveLibrary = true;
        Library(attrs, lib);
      } else if (IsIdent("interface")) {
        Interface(attrs);
      } else {
        Fail("expected 'library' or 'interface', found '" + tok().text + "'");
      }
    }
    if (!haveLibrary) Fail("no library block");
  }

 private:
  // Returns an empty list when no '[' follows. uuid and version arguments are taken raw because a
  // uuid would lex as several numbers and identifiers. Every other value is one string, number or
  // identifier token, as in id(DISPID_VALUE).
  Attributes OptAttributes() {
    Attributes out;
    if (!OptPunct("[")) return out;
    for (;;) {
      Attribute a;
      a.name = Expect(Tok::Ident);
      if (IsPunct("(")) {
        a.hasValue = true;
        if (a.name == "uuid" || a.name == "version") {
          a.value = lex_.RawUntilParen();
          Next();
        } else {
          Next();
          if (tok().kind == Tok::String || tok().kind == Tok::Number || tok().kind == Tok::Ident)
            a.value = tok().text, Next();
          else
            Fail("bad value for attribute " + a.name);
        }
        ExpectPunct(")");
      }
      out.push_back(a);
      if (OptPunct("]")) break;
      ExpectPunct(",");
    }
    return out;
  }

  // Rejects any attribute that is not allowed on this kind of declaration.
  void CheckAttrs(const Attributes& a, const std::set<std::string>& allowed, const char* what) {
    for (const auto& x : a)
      if (!allowed.count(x.name)) Fail("attribute '" + x.name + "' not supported on " + what);
  }

  GUID RequireUuid(const Attributes& a, const std::string& what) {
    const Attribute* u = FindAttr(a, "uuid");
    if (!u) Fail(what + " needs a uuid");
    // ParseGuid accepts the text with or without braces, so a bare uuid(...) argument is 36
    // characters.
    auto g = com::ParseGuid(u->value);
    if (!g) Fail("malformed uuid '" + u->value + "'");
    return *g;
  }

  static std::string Help(const Attributes& a) {
    const Attribute* h = FindAttr(a, "helpstring");
    return h ? h->value : std::string();
  }

  // Runs Resolve at the end, so the library block must come last: anything after its closing brace
  // fails.
  void Library(const Attributes& attrs, com::tlb::Library* lib) {
    CheckAttrs(attrs, {"uuid", "version", "helpstring", "lcid"}, "a library");
    Next();
    lib->name = Expect(Tok::Ident);
    lib->libid = RequireUuid(attrs, "library");
    lib->help = Help(attrs);
    if (const Attribute* v = FindAttr(attrs, "version")) {
      unsigned maj = 0, min = 0;
      char extra = 0;
      // Exactly two conversions are required. "1.0" gives 1 and 0, while "1" converts 1 value and
      // "1.0a" converts 3, so both are rejected. Each part must also fit in 16 bits.
      if (std::sscanf(v->value.c_str(), "%u.%u%c", &maj, &min, &extra) != 2 || maj > 0xffff ||
          min > 0xffff)
        Fail("malformed version '" + v->value + "'");
      lib->major = static_cast<WORD>(maj);
      lib->minor = static_cast<WORD>(min);
    }
    if (const Attribute* l = FindAttr(attrs, "lcid"))
      lib->lcid = static_cast<LCID>(Number(l->value));
    ExpectPunct("{");
    while (!OptPunct("}")) {
      // typedef is tested before OptAttributes because its attributes follow the keyword.
      if (IsIdent("importlib")) {
        Next();
        ExpectPunct("(");
        lib->imports.push_back(Expect(Tok::String));
        ExpectPunct(")");
        ExpectPunct(";");
        continue;
      }
      if (IsIdent("typedef")) {
        Typedef();
        continue;
      }
      Attributes a = OptAttributes();
      if (IsIdent("interface")) {
        Interface(a);
      } else if (IsIdent("coclass")) {
        CoClass(a);
      } else {
        Fail("expected interface, coclass or typedef, found '" + tok().text + "'");
      }
    }
    OptPunct(";");
    if (tok().kind != Tok::End) Fail("text after the library block");
    Resolve(d_, lib);
  }

  void Interface(const Attributes& attrs) {
    // The line of the interface keyword, recorded for Resolve's messages.
    int line = tok().line;
    Next();
    std::string name = Expect(Tok::Ident);
    d_.typeLine[name] = line;
    // A reference returns before its attributes are checked and adds no type, though typeLine
    // still takes its line.
    if (OptPunct(";")) return;  // a reference to an interface defined earlier
    CheckAttrs(attrs,
               {"object", "uuid", "dual", "hidden", "nonextensible", "oleautomation", "helpstring",
                "pointer_default", "local"},
               "an interface");
    TypeEntry t;
    t.kind = Kind::Interface;
    t.name = name;
    t.guid = RequireUuid(attrs, "interface " + name);
    t.help = Help(attrs);
    // dual implies oleautomation.
    if (FindAttr(attrs, "dual")) t.typeFlags |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION;
    if (FindAttr(attrs, "oleautomation")) t.typeFlags |= TYPEFLAG_FOLEAUTOMATION;
    if (FindAttr(attrs, "hidden")) t.typeFlags |= TYPEFLAG_FHIDDEN;
    if (FindAttr(attrs, "nonextensible")) t.typeFlags |= TYPEFLAG_FNONEXTENSIBLE;
    ExpectPunct(":");
    t.base = Expect(Tok::Ident);
    ExpectPunct("{");
    while (!OptPunct("}")) t.functions.push_back(Method(t.name));
    OptPunct(";");
    AddType(std::move(t));
  }

  Function Method(const std::string& owner) {
    Attributes a = OptAttributes();
    CheckAttrs(a, {"id", "propget", "propput", "propputref", "hidden", "restricted", "helpstring"},
               "a method");
    Function f;
    int line = tok().line;
    // Lines are pushed in declaration order, so index i here matches t.functions[i] in Resolve.
    d_.funcLines[owner].push_back(line);
    // The return type comes first but is checked only after the whole signature has been read,
    // below.
    f.result = TypeSpec();
    f.name = Expect(Tok::Ident);
    f.help = Help(a);
    int kinds = 0;
    if (FindAttr(a, "propget")) f.invkind = INVOKE_PROPERTYGET, ++kinds;
    if (FindAttr(a, "propput")) f.invkind = INVOKE_PROPERTYPUT, ++kinds;
    if (FindAttr(a, "propputref")) f.invkind = INVOKE_PROPERTYPUTREF, ++kinds;
    // Each property attribute overwrites invkind, so giving more than one is rejected rather than
    // letting the last one win.
    if (kinds > 1) Fail(f.name + ": more than one property kind");
    if (FindAttr(a, "hidden")) f.funcFlags |= FUNCFLAG_FHIDDEN;
    if (FindAttr(a, "restricted")) f.funcFlags |= FUNCFLAG_FRESTRICTED;
    if (const Attribute* id = FindAttr(a, "id")) {
      f.memid = static_cast<MEMBERID>(Number(id->value));
      d_.explicitIds.insert(owner + "." + f.name);
    } else {
      f.memid = DISPID_UNKNOWN;  // assigned once the interface is complete
    }
    ExpectPunct("(");
    // (void) means no parameters. Peek tells it apart from a parameter whose type starts with
    // void, such as void*, which goes on to Parameter.
    if (IsIdent("void") && lex_.Peek() == ')') Next();
    while (!OptPunct(")")) {
      f.params.push_back(Parameter());
      if (!IsPunct(")")) ExpectPunct(",");
    }
    ExpectPunct(";");
    if (f.result.chain != std::vector<VARTYPE>{VT_HRESULT})
      FailAt(d_.file, line, f.name + ": an automation method returns HRESULT");
    CheckSignature(d_.file, f, line);
    return f;
  }

  Param Parameter() {
    Attributes a = OptAttributes();
    // lcid passes this list so that the more specific error below is reported.
    CheckAttrs(a, {"in", "out", "retval", "optional", "lcid"}, "a parameter");
    Param p;
    p.type = TypeSpec();
    p.name = Expect(Tok::Ident);
    if (FindAttr(a, "in")) p.flags |= PARAMFLAG_FIN;
    if (FindAttr(a, "out")) p.flags |= PARAMFLAG_FOUT;
    if (FindAttr(a, "retval")) p.flags |= PARAMFLAG_FRETVAL;
    if (FindAttr(a, "optional")) p.flags |= PARAMFLAG_FOPT;
    if (FindAttr(a, "lcid")) Fail(p.name + ": lcid parameters are not supported");
    // A parameter with neither direction defaults to [in].
    if (!(p.flags & (PARAMFLAG_FIN | PARAMFLAG_FOUT))) p.flags |= PARAMFLAG_FIN;
    return p;
  }

  // A type: a base name, SAFEARRAY(T), or an interface pointer, then any number of '*'.
  Type TypeSpec() {
    Type t;
    std::string base = Expect(Tok::Ident);
    if (base == "unsigned") {
      // Joins unsigned with the next word, so unsigned long maps to VT_UI4.
      std::string n = Expect(Tok::Ident);
      base += " " + n;
    }
    static const std::map<std::string, VARTYPE> scalars = {
        {"BSTR", VT_BSTR},         {"VARIANT", VT_VARIANT},
        {"VARIANT_BOOL", VT_BOOL}, {"long", VT_I4},
        {"LONG", VT_I4},           {"short", VT_I2},
        {"SHORT", VT_I2},          {"int", VT_INT},
        {"INT", VT_INT},           {"unsigned char", VT_UI1},
        {"BYTE", VT_UI1},          {"unsigned short", VT_UI2},
        {"unsigned long", VT_UI4}, {"unsigned int", VT_UINT},
        {"double", VT_R8},         {"DOUBLE", VT_R8},
        {"float", VT_R4},          {"FLOAT", VT_R4},
        {"HRESULT", VT_HRESULT},   {"SCODE", VT_ERROR},
        {"void", VT_VOID},         {"char", VT_I1}};
    // Interfaces that automation carries as dispatch or unknown pointers. The picture
    // interfaces come from the standard library and are dispatch interfaces.
    static const std::map<std::string, VARTYPE> pointers = {
        {"IDispatch", VT_DISPATCH}, {"IUnknown", VT_UNKNOWN},   {"IPictureDisp", VT_DISPATCH},
        {"Picture", VT_DISPATCH},   {"IFontDisp", VT_DISPATCH}, {"Font", VT_DISPATCH}};
    std::vector<VARTYPE> inner;
    if (base == "SAFEARRAY") {
      ExpectPunct("(");
      Type el = TypeSpec();
      ExpectPunct(")");
      // The element must be one VARTYPE, so SAFEARRAY(BSTR*) and SAFEARRAY(IFoo*) fail.
      // SAFEARRAY(long) becomes {VT_SAFEARRAY, VT_I4}.
      if (el.chain.size() != 1) Fail("SAFEARRAY of pointers is not supported");
      if (el.chain[0] == VT_VOID || el.chain[0] == VT_HRESULT) Fail("bad SAFEARRAY element type");
      inner = {VT_SAFEARRAY, el.chain[0]};
    } else if (auto s = scalars.find(base); s != scalars.end()) {
      inner = {s->second};
    } else if (auto p = pointers.find(base); p != pointers.end()) {
      // The '*' that makes these pointers belongs to the type itself, so IDispatch* is
      // {VT_DISPATCH} with no VT_PTR.
      if (!OptPunct("*")) Fail(base + " is used through a pointer");
      inner = {p->second};
    } else {
      // An interface of this library, checked once the whole library is read, so that it
      // may be defined after its use.
      if (!OptPunct("*")) Fail("unknown type '" + base + "'");
      inner = {VT_PTR, VT_USERDEFINED};
      t.userType = base;
    }
    int stars = 0;
    while (OptPunct("*")) ++stars;
    // Beyond the pointer built into the base, up to two more are allowed, or one for an interface
    // of this library.
    if (stars > 2 || (!t.userType.empty() && stars > 1)) Fail("too many levels of indirection");
    for (int i = 0; i < stars; ++i) t.chain.push_back(VT_PTR);
    // Extra pointers lead and the base follows. BSTR* is {VT_PTR, VT_BSTR}, and IFoo** is {VT_PTR,
    // VT_PTR, VT_USERDEFINED}.
    t.chain.insert(t.chain.end(), inner.begin(), inner.end());
    return t;
  }

  void Typedef() {
    Next();
    Attributes a = OptAttributes();
    CheckAttrs(a, {"uuid", "hidden", "public", "helpstring"}, "a typedef");
    TypeEntry t;
    t.kind = Kind::Alias;
    // The line of the aliased name, since the keyword and the attributes come first.
    int line = tok().line;
    t.aliasOf = Expect(Tok::Ident);
    t.name = Expect(Tok::Ident);
    d_.typeLine[t.name] = line;
    t.guid = RequireUuid(a, "typedef " + t.name);
    t.help = Help(a);
    if (FindAttr(a, "hidden")) t.typeFlags |= TYPEFLAG_FHIDDEN;
    ExpectPunct(";");
    AddType(std::move(t));
  }

  void CoClass(const Attributes& attrs) {
    CheckAttrs(attrs, {"uuid", "helpstring", "noncreatable", "appobject", "hidden"}, "a coclass");
    Next();
    TypeEntry t;
    t.kind = Kind::CoClass;
    // Recorded before Expect moves past the name token.
    d_.typeLine[tok().text] = tok().line;
    t.name = Expect(Tok::Ident);
    t.guid = RequireUuid(attrs, "coclass " + t.name);
    t.help = Help(attrs);
    // A coclass is creatable unless noncreatable is given.
    if (!FindAttr(attrs, "noncreatable")) t.typeFlags |= TYPEFLAG_FCANCREATE;
    if (FindAttr(attrs, "appobject")) t.typeFlags |= TYPEFLAG_FAPPOBJECT;
    if (FindAttr(attrs, "hidden")) t.typeFlags |= TYPEFLAG_FHIDDEN;
    ExpectPunct("{");
    while (!OptPunct("}")) {
      Attributes ia = OptAttributes();
      CheckAttrs(ia, {"default", "source"}, "a coclass interface");
      if (!IsIdent("interface")) Fail("expected 'interface' in coclass " + t.name);
      Next();
      ImplType it;
      it.name = Expect(Tok::Ident);
      if (FindAttr(ia, "default")) it.flags |= IMPLTYPEFLAG_FDEFAULT;
      if (FindAttr(ia, "source")) it.flags |= IMPLTYPEFLAG_FSOURCE;
      ExpectPunct(";");
      t.impls.push_back(it);
    }
    OptPunct(";");
    if (t.impls.empty()) Fail("coclass " + t.name + " has no interface");
    AddType(std::move(t));
  }

  void AddType(TypeEntry t) {
    for (const auto& o : d_.types) {
      // Forward references never reach here, so declaring an interface before defining it does not
      // count as a duplicate.
      if (o.name == t.name) Fail("'" + t.name + "' is defined twice");
      if (o.guid == t.guid) Fail("'" + t.name + "' has the uuid of '" + o.name + "'");
    }
    d_.types.push_back(std::move(t));
  }

  int64_t Number(const std::string& v) {
    // Two symbolic names are accepted where a number is expected, for [id] and lcid values.
    if (v == "DISPID_VALUE") return DISPID_VALUE;
    if (v == "DISPID_NEWENUM") return DISPID_NEWENUM;
    try {
      size_t used = 0;
      // Base 0 accepts decimal, 0x hex and leading-0 octal.
      int64_t n = std::stoll(v, &used, 0);
      // The whole text must be consumed, and the range admits both signed and unsigned 32-bit
      // spellings, such as -1 and 0xFFFFFFFF. This throw lands in the catch below, as do stoll's
      // own failures.
      if (used != v.size() || n < INT32_MIN || n > UINT32_MAX) throw std::invalid_argument(v);
      return n;
    } catch (const std::exception&) {
      Fail("bad number '" + v + "'");
    }
  }

  // Reading the text, as the grammar does throughout.
  const Token& tok() const { return lex_.tok(); }
  void Next() { lex_.Next(); }
  [[noreturn]] void Fail(const std::string& why) const { lex_.Fail(why); }
  bool IsIdent(const char* w) const { return lex_.IsIdent(w); }
  bool IsPunct(const char* p) const { return lex_.IsPunct(p); }
  std::string Expect(Tok kind) { return lex_.Expect(kind); }
  void ExpectPunct(const char* p) { lex_.ExpectPunct(p); }
  bool OptPunct(const char* p) { return lex_.OptPunct(p); }

  Lexer lex_;
  // Accumulates every declaration across the file.
  Declarations d_;
};

}  // namespace

bool ParseIdl(const std::string& text, const std::string& fileName, com::tlb::Library* lib,
              std::string* error) {
  // Parses into a local Library and moves it out only on success, so *lib is untouched on failure.
  // Only ParseError becomes a false return with its file:line: message.
  try {
    Parser p(text, fileName);
    com::tlb::Library out;
    p.File(&out);
    *lib = std::move(out);
    return true;
  } catch (const ParseError& e) {
    *error = e.what();
    return false;
  }
}

}  // namespace idlc
