// What every fuzz target shares: checks on what a parse promises, a reader that takes the
// input apart, and the libFuzzer entry point. Each target is a plain function so that the
// regression tests can link every target into one ordinary program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzing {

// Reports a result outside what the code under test promises. The default prints and
// aborts, so that libFuzzer keeps the input; the regression tests record a failure instead.
using FailHandler = void (*)(const char* file, int line, const std::string& what);
void Fail(const char* file, int line, const std::string& what);
void SetFailHandler(FailHandler handler);

// The input read from the front; bytes past the end read as zero.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Left() const { return size_ - pos_; }
  bool Empty() const { return pos_ == size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    uint16_t lo = Byte();
    return static_cast<uint16_t>(lo | (Byte() << 8));
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // Up to n bytes (fewer at the end).
  std::string_view Bytes(size_t n) {
    n = n < Left() ? n : Left();
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  std::string_view Rest() { return Bytes(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A new folder in `base`, removed at exit (or, after a run that failed, by the next run).
std::string TemporaryFolder(const std::string& base);

// Points COMRT_REGISTRY at a registry file in a new temporary folder, unless it already
// names one; a fuzz run never touches the user's registry.
void UsePrivateRegistry();

// A printable form of bytes for failure messages.
std::string Printable(std::string_view bytes, size_t max = 200);
// The same in double quotes.
std::string Quoted(std::string_view bytes, size_t max = 200);

}  // namespace fuzzing

#define FUZZ_CHECK(condition, what)                                \
  do {                                                             \
    if (!(condition)) ::fuzzing::Fail(__FILE__, __LINE__, (what)); \
  } while (0)

// The libFuzzer entry points, only in fuzzer builds (SCRIVO_FUZZ_ENTRY).
#ifdef SCRIVO_FUZZ_ENTRY
#define FUZZ_TARGET(function)                                               \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return function(data, size);                                            \
  }
#define FUZZ_INITIALIZE(function)                      \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    function();                                        \
    return 0;                                          \
  }
#else
#define FUZZ_TARGET(function)
#define FUZZ_INITIALIZE(function)
#endif
