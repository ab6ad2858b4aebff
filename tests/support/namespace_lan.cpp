/*
 * Builds and tears down a LAN of network namespaces by running the ip program. A hub namespace
 * holds a bridge, and each host namespace gets a veth end named eth0 whose peer is a port on that
 * bridge. Every namespace name starts with slan, then the process id and a count within the
 * process, which is how RemoveOrphans recognises ones whose process is gone. The constructor
 * records each namespace as it makes it, so Remove can delete them on failure or destruction.
 * Inside moves only the calling thread into a host's namespace and back.
 */
#include "support/namespace_lan.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "support/run.h"

namespace testsupport {
namespace {

constexpr char kIp[] = "/usr/sbin/ip";
constexpr char kNetnsFolder[] = "/run/netns";
constexpr char kTag[] = "slan";  // every namespace of ours: slan<pid>x<count>-...

std::atomic<int> counter{0};

// Runs ip with the arguments and throws, with the whole command line and ip's merged output, when
// ip exits non-zero.
void Ip(const std::vector<std::string>& args) {
  RunResult r = Run(kIp, args, RunOptions{.mergeErrors = true, .timeoutMs = 10000});
  if (r.status != 0) {
    std::string line = "ip";
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error(line + ": " + r.out);
  }
}

// Namespaces left by test processes that are gone (a crash skips destructors).
void RemoveOrphans() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kNetnsFolder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kTag, 0) != 0) continue;
    // sizeof kTag - 1 skips the four tag characters and atoi stops at the x, so slan4242x0-hub
    // yields 4242. Signal 0 with ESRCH means no such process; a live or unreachable process keeps
    // its namespaces.
    int pid = std::atoi(name.c_str() + sizeof kTag - 1);
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
      Run(kIp, {"netns", "del", name}, RunOptions{.mergeErrors = true, .timeoutMs = 10000});
  }
}

}  // namespace

bool NamespaceLan::Available(std::string* why) {
  if (geteuid() != 0) {
    *why = "making network namespaces needs root";
    return false;
  }
  if (access(kIp, X_OK) != 0) {
    *why = std::string(kIp) + " is missing (package iproute2)";
    return false;
  }
  return true;
}

NamespaceLan::NamespaceLan(int hosts) : hosts_(hosts) {
  RemoveOrphans();
  int n = counter++;
  prefix_ = kTag + std::to_string(getpid()) + "x" + std::to_string(n);
  // A subnet of its own per LAN of this process, so two LANs never share addresses.
  subnet_ = (getpid() + n * 7919) % 60000;
  hub_ = prefix_ + "-hub";
  try {
    Ip({"netns", "add", hub_});
    // With multicast snooping off, the bridge passes multicast to every port.
    Ip({"-n", hub_, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"});
    Ip({"-n", hub_, "link", "set", "br0", "up"});
    for (int i = 0; i < hosts; ++i) {
      std::string ns = prefix_ + "-h" + std::to_string(i);
      Ip({"netns", "add", ns});
      // Recorded as soon as it exists, so Remove deletes it if a later step throws.
      names_.push_back(ns);
      std::string port = "p" + std::to_string(i);
      Ip({"-n", hub_, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", ns});
      Ip({"-n", hub_, "link", "set", port, "master", "br0", "up"});
      Ip({"-n", ns, "addr", "add", Address(i) + "/24", "brd", "+", "dev", "eth0"});
      Ip({"-n", ns, "link", "set", "lo", "up"});
      Ip({"-n", ns, "link", "set", "eth0", "up"});
      Ip({"-n", ns, "route", "add", "224.0.0.0/4", "dev", "eth0"});
    }
  } catch (...) {
    // A throwing constructor runs no destructor, so what was made is removed here before the
    // rethrow.
    Remove();
    throw;
  }
}

NamespaceLan::~NamespaceLan() { Remove(); }

void NamespaceLan::Remove() {
  // Run rather than Ip, so failures are ignored and nothing throws from the destructor. The clears
  // make a second call do nothing.
  for (const std::string& ns : names_)
    Run(kIp, {"netns", "del", ns}, RunOptions{.mergeErrors = true, .timeoutMs = 10000});
  names_.clear();
  if (!hub_.empty())
    Run(kIp, {"netns", "del", hub_}, RunOptions{.mergeErrors = true, .timeoutMs = 10000});
  hub_.clear();
}

std::string NamespaceLan::Address(int host) const {
  return "10." + std::to_string(subnet_ / 250 + 1) + "." + std::to_string(subnet_ % 250) + "." +
         std::to_string(host + 1);
}

std::string NamespaceLan::Broadcast() const {
  std::string a = Address(0);
  return a.substr(0, a.rfind('.')) + ".255";
}

void NamespaceLan::SetLinkUp(int host, bool up) const {
  Ip({"-n", Namespace(host), "link", "set", "eth0", up ? "up" : "down"});
}

std::unique_ptr<Process> NamespaceLan::Start(int host, const std::string& program,
                                             const std::vector<std::string>& args,
                                             Pipes pipes) const {
  std::vector<std::string> all = {"netns", "exec", Namespace(host), program};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<Process>(kIp, all, pipes);
}

NamespaceLan::Inside::Inside(const NamespaceLan& lan, int host) {
  // The thread's own namespace stays open so the destructor can return to it; setns changes only
  // the calling thread.
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target =
      open((std::string(kNetnsFolder) + "/" + lan.Namespace(host)).c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
  if (!ok) {
    if (home_ >= 0) close(home_);
    throw std::runtime_error("cannot enter namespace " + lan.Namespace(host));
  }
}

NamespaceLan::Inside::~Inside() {
  setns(home_, CLONE_NEWNET);
  close(home_);
}

}  // namespace testsupport
