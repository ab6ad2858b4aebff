/*
 * Cuts a client's bytes into command lines and marks each with the option rules: delay, silence or
 * withheld reply. Process then hands the commands to the instrument strictly in arrival order and
 * pushes the replies to the output queue. The rules' occurrence counters belong to the Responder,
 * so every conversation built on the same Responder counts towards the same occurrences.
 */
#include "conversation.h"

#include <algorithm>
#include <cctype>

#include "ascii.h"

namespace sim {
namespace {

// Input without a line feed is kept only up to this size; past it the partial line is dropped and
// logged.
constexpr std::size_t kMaxLine = 1 << 20;

}  // namespace

// Each rule list gets one seen-counter per rule, all starting at zero.
Responder::Responder(const Options& options, Instrument& instrument, Transcript& log)
    : options_(options),
      instrument_(instrument),
      log_(log),
      delaySeen_(options.delays.size()),
      silentSeen_(options.silentAfter.size()),
      mutedSeen_(options.noReply.size()) {}

void Responder::Silence(const std::string& line) {
  silent_ = true;
  log_.Event("silent from now on: " + line);
}

// The counter moves on every matching line, so occurrence 0 applies to each match while occurrence
// 3 applies only to the third.
bool Responder::Applies(const CommandMatch& m, unsigned* seen, const std::string& line) const {
  if (!Matches(m, line)) return false;
  ++*seen;
  return m.occurrence == 0 || m.occurrence == *seen;
}

// Matches the whole trimmed line, or its first word, without regard to case; a rule for "*IDN?"
// matches both "  *idn?  " and "*IDN? X".
bool Responder::Matches(const CommandMatch& m, const std::string& line) const {
  std::string_view text = Trim(line);
  return EqualsNoCase(text, m.command) ||
         EqualsNoCase(text.substr(0, text.find_first_of(" \t")), m.command);
}

// Every rule is tested against every line, even after one applies, so all counters stay in step;
// matching delays add up.
Responder::Command Responder::Take(std::string line) {
  log_.Command(line);
  Command c;
  for (std::size_t i = 0; i < options_.delays.size(); ++i) {
    if (Applies(options_.delays[i].match, &delaySeen_[i], line)) c.delayMs += options_.delays[i].ms;
  }
  for (std::size_t i = 0; i < options_.silentAfter.size(); ++i) {
    c.silences |= Applies(options_.silentAfter[i], &silentSeen_[i], line);
  }
  for (std::size_t i = 0; i < options_.noReply.size(); ++i) {
    c.muted |= Applies(options_.noReply[i], &mutedSeen_[i], line);
  }
  c.line = std::move(line);
  return c;
}

// A trailing carriage return is stripped and blank lines go no further, so they are neither
// logged, counted nor queued.
void Conversation::TakeLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  pending_.push_back({responder_.Take(std::move(line)), false, {}});
}

void Conversation::Receive(std::string_view bytes) {
  in_.append(bytes);
  std::size_t start = 0;
  // start ends just past the last line feed; whatever follows it stays in in_ as the partial line.
  for (std::size_t lf; (lf = in_.find('\n', start)) != std::string::npos; start = lf + 1) {
    TakeLine(in_.substr(start, lf - start));
  }
  in_.erase(0, start);
  if (in_.size() > kMaxLine) {
    responder_.log().Event("line longer than " + std::to_string(kMaxLine) + " bytes discarded");
    in_.clear();
  }
}

void Conversation::EndMessage() {
  if (!in_.empty()) TakeLine(std::move(in_));
  in_.clear();
}

void Conversation::Clear() {
  in_.clear();
  pending_.clear();
  out_.Clear();
}

// Only the front command is looked at, so a delay holds back everything queued behind it and
// replies keep their order. Silence takes effect when its command reaches the front and drops it
// and everything after. A muted command is still handled by the instrument.
void Conversation::Process(Clock::time_point now) {
  while (!pending_.empty() && out_.size() < kHighWater) {
    Pending& p = pending_.front();
    if (responder_.silent()) {
      pending_.clear();
      break;
    }
    if (p.command.silences) {
      responder_.Silence(p.command.line);
      pending_.clear();
      break;
    }
    if (!p.started) {
      p.started = true;
      // The delay clock starts only when a command reaches the front, so delays run one after
      // another: two commands delayed 100 ms each are handled at 100 and 200 ms.
      p.ready = now + std::chrono::milliseconds(p.command.delayMs);
      if (p.command.delayMs)
        responder_.log().Event("delay " + std::to_string(p.command.delayMs) +
                               " ms: " + p.command.line);
    }
    if (now < p.ready) break;
    std::optional<Reply> reply = responder_.instrument().Handle(p.command.line);
    bool muted = p.command.muted;
    pending_.pop_front();
    if (reply && muted) {
      responder_.log().Event("reply withheld: " + reply->description);
    } else if (reply && !discard_) {
      responder_.log().Reply(reply->description);
      out_.Push(std::move(*reply));
    }
  }
}

// There is no wake time unless the front command's delay has already started; a stalled output
// queue wakes the loop by draining instead.
std::optional<Clock::time_point> Conversation::Wake() const {
  if (pending_.empty() || !pending_.front().started || out_.size() >= kHighWater ||
      responder_.silent())
    return std::nullopt;
  return pending_.front().ready;
}

}  // namespace sim
