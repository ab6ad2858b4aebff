// A LAN of its own for a test that broadcasts or multicasts: network namespaces made for
// it, each host with one interface ("eth0") on a bridge in a hub namespace, addresses
// 10.<n>.<m>.<host + 1>/24 with their broadcast address, and a route for multicast. Nothing
// it carries reaches the machine's own networks. Every namespace goes when the object goes
// (and those of a test process that died are removed by the next one).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

class NamespaceLan {
 public:
  // Whether namespaces can be made here (root, the ip program); the reason when not.
  static bool Available(std::string* why);

  // Throws std::runtime_error when the LAN cannot be built (what was made is removed).
  explicit NamespaceLan(int hosts);
  ~NamespaceLan();
  NamespaceLan(const NamespaceLan&) = delete;
  NamespaceLan& operator=(const NamespaceLan&) = delete;

  int Hosts() const { return hosts_; }
  const std::string& Namespace(int host) const { return names_.at(host); }
  std::string Address(int host) const;  // "10.n.m.<host + 1>"
  std::string Broadcast() const;        // "10.n.m.255"

  // Takes a host's LAN interface down (it keeps loopback alone) or up again.
  void SetLinkUp(int host, bool up) const;

  // A program started in a host's namespace (through "ip netns exec").
  std::unique_ptr<Process> Start(int host, const std::string& program,
                                 const std::vector<std::string>& args, Pipes pipes = {}) const;

  // Moves the calling thread into a host's namespace for the scope (threads it starts
  // there stay in it), and back.
  class Inside {
   public:
    Inside(const NamespaceLan& lan, int host);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

   private:
    int home_ = -1;
  };

 private:
  void Remove();

  int hosts_;
  std::string prefix_;
  std::string hub_;
  std::vector<std::string> names_;
  int subnet_ = 0;
};

}  // namespace testsupport
