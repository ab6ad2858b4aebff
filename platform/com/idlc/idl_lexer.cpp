/*
 * Splits interface-definition text into identifiers, numbers, strings and single-character
 * punctuation. It keeps one current token and the line it began on. Next always skips blanks and
 * comments first. The parser drives it through Expect, ExpectPunct and OptPunct, and reads uuid
 * and version arguments raw through RawUntilParen.
 */
#include "idl_lexer.h"

#include <cctype>

#include "com/build_tool_text.h"

namespace idlc {

void FailAt(const std::string& file, int line, const std::string& why) {
  throw ParseError(file + ":" + std::to_string(line) + ": " + why);
}

// Reads the first token at once, so tok() is valid right after construction.
Lexer::Lexer(const std::string& text, const std::string& file) : s_(text), file_(file) { Next(); }

void Lexer::SkipSpace() {
  for (;;) {
    buildtool::SkipBlanksAndLineComments(s_, &pos_, &line_);
    if (s_.compare(pos_, 2, "/*") != 0) return;
    size_t end = s_.find("*/", pos_ + 2);
    if (end == std::string::npos) Fail("unterminated comment");
    // Counting newlines inside a block comment keeps line_ correct for later tokens.
    for (size_t i = pos_; i < end; ++i)
      if (s_[i] == '\n') ++line_;
    pos_ = end + 2;
  }
}

void Lexer::Next() {
  SkipSpace();
  // At end of input the token stays Tok::End with empty text.
  tok_ = Token{};
  tok_.line = line_;
  if (pos_ >= s_.size()) return;
  char c = s_[pos_];
  if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
    size_t b = pos_;
    while (pos_ < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_'))
      ++pos_;
    tok_ = {Tok::Ident, s_.substr(b, pos_ - b), line_};
  } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
    size_t b = pos_++;
    while (pos_ < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.'))
      ++pos_;
    tok_ = {Tok::Number, s_.substr(b, pos_ - b), line_};
  } else if (c == '"') {
    std::string out;
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') Fail("unterminated string");
      char d = s_[pos_++];
      if (d == '"') break;
      if (d == '\\') {
        if (pos_ >= s_.size()) Fail("unterminated string");
        char e = s_[pos_++];
        // Only \n and \t are translated; any other escaped character, such as a quote or a
        // backslash, stands for itself.
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        out += d;
      }
    }
    tok_ = {Tok::String, out, line_};
  } else {
    ++pos_;
    tok_ = {Tok::Punct, std::string(1, c), line_};
  }
}

std::string Lexer::RawUntilParen() {
  size_t end = s_.find(')', pos_);
  if (end == std::string::npos) Fail("missing ')'");
  std::string raw = s_.substr(pos_, end - pos_);
  // pos_ is left on ')', so the caller's Next() makes it the current token.
  pos_ = end;
  size_t b = raw.find_first_not_of(" \t"), e = raw.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : raw.substr(b, e - b + 1);
}

char Lexer::Peek() const {
  size_t p = pos_;
  while (p < s_.size() && std::isspace(static_cast<unsigned char>(s_[p]))) ++p;
  return p < s_.size() ? s_[p] : 0;
}

void Lexer::Fail(const std::string& why) const { FailAt(file_, tok_.line, why); }

std::string Lexer::Expect(Tok kind) {
  if (tok_.kind != kind) Fail("unexpected '" + tok_.text + "'");
  std::string t = tok_.text;
  Next();
  return t;
}
void Lexer::ExpectPunct(const char* p) {
  if (!IsPunct(p)) Fail(std::string("expected '") + p + "', found '" + tok_.text + "'");
  Next();
}
bool Lexer::OptPunct(const char* p) {
  if (!IsPunct(p)) return false;
  Next();
  return true;
}

}  // namespace idlc
