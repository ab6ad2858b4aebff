// Identities asked at once through the instrument I/O library, on loopback (nothing is
// broadcast): an instrument answers, a closed port and a listener that never answers end
// with no identity by the deadline, and a new search forgets the old one's answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "discovery/identity_prober.h"
#include "support/registered_servers.h"
#include "support/sim_process.h"

namespace {

using namespace discovery;
using namespace std::chrono_literals;

// A TCP port on loopback that accepts connections (the kernel does) and never says a word.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::optional<std::string> WaitForAnswer(const IdentityProber& prober, const std::string& address,
                                         std::chrono::milliseconds most) {
  auto until = Clock::now() + most;
  while (Clock::now() < until) {
    if (auto a = prober.Answer(address)) return a;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(IdentityProber, AsksAllAtOnceAndEachEndsByItsDeadline) {
  testsupport::RegisteredServers servers({SCRIVO_LIB_DIR "/libInstrumentIO.so"});
  ASSERT_EQ(servers.error(), "");
  testsupport::SimProcess sim({"--port", "0", "--idn", "QUORELL,7612A,P1,2.0"});
  SilentListener silent;
  const std::string live = sim.TcpAddress();
  const std::string mute = "TCPIP::127.0.0.1::" + std::to_string(silent.port()) + "::SOCKET";
  const std::string closed = "TCPIP::127.0.0.1::1::SOCKET";

  IdentityProber prober;
  auto began = Clock::now();
  auto deadline = began + 600ms;
  prober.Ask({mute, "127.0.0.1", silent.port(), deadline});
  prober.Ask({closed, "127.0.0.1", 1, deadline});
  prober.Ask({live, "127.0.0.1", sim.port(), deadline});
  prober.Ask({live, "127.0.0.1", sim.port(), deadline});  // once only
  // The silent one does not hold up the others.
  EXPECT_EQ(WaitForAnswer(prober, live, 500ms), "QUORELL,7612A,P1,2.0");
  EXPECT_EQ(WaitForAnswer(prober, closed, 500ms), "");
  EXPECT_LT(Clock::now() - began, 550ms);
  EXPECT_EQ(WaitForAnswer(prober, mute, 2000ms), "");
  EXPECT_LT(Clock::now() - deadline, 300ms) << "the silent listener is given up at the deadline";
  auto idle = Clock::now() + 1s;
  while (prober.Busy() && Clock::now() < idle) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(prober.Busy());

  // A new search: the old answers go, and the same route is asked again.
  prober.Reset();
  EXPECT_FALSE(prober.Answer(live));
  prober.Ask({live, "127.0.0.1", sim.port(), Clock::now() + 600ms});
  EXPECT_EQ(WaitForAnswer(prober, live, 500ms), "QUORELL,7612A,P1,2.0");
}

}  // namespace
