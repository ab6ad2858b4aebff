// The instrument as every front end shares it (its command faults counted over all
// clients), and one client's conversation with it: command lines in, replies out, with the
// delays, silence and withheld replies the options ask for.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instrument.h"
#include "options.h"
#include "out_queue.h"
#include "transcript.h"

namespace sim {

using Clock = std::chrono::steady_clock;

class Responder {
 public:
  Responder(const Options& options, Instrument& instrument, Transcript& log);

  const Options& options() const { return options_; }
  Transcript& log() { return log_; }
  Instrument& instrument() { return instrument_; }
  // Whether --silent-after took effect: nothing is handled or answered any more.
  bool silent() const { return silent_; }
  void Silence(const std::string& line);

  struct Command {
    std::string line;
    unsigned delayMs = 0;
    bool silences = false;
    bool muted = false;  // --no-reply: handled, reply withheld
  };
  // Logs the line and applies the fault rules to it.
  Command Take(std::string line);

 private:
  bool Matches(const CommandMatch& m, const std::string& line) const;
  bool Applies(const CommandMatch& m, unsigned* seen, const std::string& line) const;

  const Options& options_;
  Instrument& instrument_;
  Transcript& log_;
  bool silent_ = false;
  std::vector<unsigned> delaySeen_;
  std::vector<unsigned> silentSeen_;
  std::vector<unsigned> mutedSeen_;
};

class Conversation {
 public:
  explicit Conversation(Responder& responder) : responder_(responder) {}

  // Command bytes as they arrive; each line feed ends a command.
  void Receive(std::string_view bytes);
  // The client marked the end of a message: what is left without a line feed is a command.
  void EndMessage();
  // Handles the commands that are due; their replies go to out(). Holds back while
  // kHighWater bytes of reply are still unsent, so a client that sends but does not read
  // cannot make the simulator queue without bound.
  void Process(Clock::time_point now);
  // When a delayed command becomes due, if one waits.
  std::optional<Clock::time_point> Wake() const;
  std::size_t pending() const { return pending_.size(); }
  // Reading from the client stops while this many commands wait, and TCP pushes back on it.
  static constexpr std::size_t kMaxPending = 4096;
  bool Full() const { return pending_.size() >= kMaxPending; }
  // Forgets partial input, waiting commands and unsent replies (a device clear, a dead line).
  void Clear();
  // Replies from now on are thrown away (a dead pty line).
  void DiscardReplies() { discard_ = true; }
  OutQueue& out() { return out_; }

 private:
  struct Pending {
    Responder::Command command;
    bool started = false;
    Clock::time_point ready;
  };
  void TakeLine(std::string line);

  static constexpr std::size_t kHighWater = 1 << 20;

  Responder& responder_;
  std::string in_;
  std::deque<Pending> pending_;
  OutQueue out_;
  bool discard_ = false;
};

}  // namespace sim
