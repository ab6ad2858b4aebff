// The main of every test program. Tests broadcast, multicast and bind port 111, and none of
// it may reach the machine's own networks, so each program moves into a network namespace
// of its own with only loopback up before any test runs (whether the machine's namespace is
// the one it was started in cannot always be told: another user's /proc/1 is closed). The
// programs a test starts (the simulator, Xvfb) go along; tests that need a LAN build
// namespaces of their own from there.
#include <errno.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool BringUpLoopback() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNET) != 0 || !BringUpLoopback()) {
    std::fprintf(stderr,
                 "%s: cannot make a network namespace of its own (%s): run the tests as root, "
                 "or under unshare --net\n",
                 argv[0], std::strerror(errno));
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
