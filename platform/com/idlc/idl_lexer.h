// The interface-definition lexer: tokens, the line each is on, and failures that name the
// file and line.
#pragma once

#include <stdexcept>
#include <string>

namespace idlc {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws "file:line: why".
[[noreturn]] void FailAt(const std::string& file, int line, const std::string& why);

enum class Tok { Ident, Number, String, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;
  int line = 1;
};

class Lexer {
 public:
  // The text must outlive the lexer.
  Lexer(const std::string& text, const std::string& file);

  const Token& tok() const { return tok_; }
  const std::string& file() const { return file_; }
  void Next();
  // Text up to the closing parenthesis, for uuid(...) and version(...), whose contents are
  // not tokens of their own.
  std::string RawUntilParen();
  // The next character that is not blank, without moving on.
  char Peek() const;

  // Fails at the current token.
  [[noreturn]] void Fail(const std::string& why) const;
  bool IsIdent(const char* w) const { return tok_.kind == Tok::Ident && tok_.text == w; }
  bool IsPunct(const char* p) const { return tok_.kind == Tok::Punct && tok_.text == p; }
  std::string Expect(Tok kind);
  void ExpectPunct(const char* p);
  bool OptPunct(const char* p);

 private:
  void SkipSpace();

  const std::string& s_;
  std::string file_;
  size_t pos_ = 0;
  int line_ = 1;
  Token tok_;
};

}  // namespace idlc
