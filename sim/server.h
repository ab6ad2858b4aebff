// Serves the instrument through its front ends (raw TCP and pty, VXI-11, HiSLIP, and the
// mDNS announcer) with one poll() loop.
#pragma once

#include <csignal>
#include <memory>
#include <vector>

#include "conversation.h"
#include "front_end.h"

namespace sim {

class Server {
 public:
  Server(const Options& options, Instrument& instrument, Transcript& log);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens every front end the options ask for; each announces itself on standard output
  // ("port N", "pty PATH", ...). Throws std::runtime_error.
  void Start();
  // Serves until *stop becomes non-zero (set by a signal handler; the caller blocks those
  // signals, and they are let through only while waiting) or, with --exit-on-eof,
  // standard input closes.
  void Run(const volatile std::sig_atomic_t* stop, const sigset_t& waitMask);

 private:
  const Options& options_;
  Transcript& log_;
  Responder responder_;
  std::vector<std::unique_ptr<FrontEnd>> fronts_;
};

}  // namespace sim
