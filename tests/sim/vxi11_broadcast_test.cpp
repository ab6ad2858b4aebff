// analyzer-sim's portmapper answers a GETPORT broadcast on the interface of its --bind
// address. The test makes its own network namespaces (a veth pair between two), so nothing
// is sent on the machine's networks.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

// Run inside `unshare --net`: the simulator in a second namespace behind a veth pair,
// a GETPORT sent to the subnet's and to the limited broadcast address from this one.
constexpr const char* kScript = R"(
sim=$1 log=$2
ip link set lo up || exit 3
unshare --net sleep 30 &
ns=$!
sleep 0.2
ip link add vxa type veth peer name vxb && ip link set vxb netns $ns || exit 3
ip addr add 10.213.0.1/24 brd + dev vxa && ip link set vxa up
nsenter --net --target $ns sh -c \
  'ip link set lo up; ip addr add 10.213.0.2/24 brd + dev vxb; ip link set vxb up'
nsenter --net --target $ns "$sim" --vxi11 0 --bind 10.213.0.2 --log "$log" > "$log.out" &
sim_pid=$!
for i in $(seq 50); do grep -q vxi11 "$log.out" 2>/dev/null && break; sleep 0.1; done
/usr/bin/python3 - <<'PY'
import socket, struct
for target in ('10.213.0.255', '255.255.255.255'):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b'vxa')
    s.bind(('10.213.0.1', 0))
    s.settimeout(3)
    s.sendto(struct.pack('>14I', 77, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 0x0607AF, 1, 6, 0),
             (target, 111))
    try:
        data, peer = s.recvfrom(512)
        words = struct.unpack('>%dI' % (len(data) // 4), data)
        print(target, peer[0], words[0], words[5], words[-1])
    except OSError as e:
        print(target, 'no answer:', e)
PY
kill $sim_pid $ns
wait
cat "$log.out"
)";

TEST(Vxi11Broadcast, ThePortmapperAnswersOnTheInterfaceOfItsAddress) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("broadcast.sh"), kScript);
  auto r = testsupport::Run("/usr/bin/unshare",
                            {"--net", "--", "sh", dir.File("broadcast.sh"),
                             testsupport::SimProcess::Program(), dir.File("sim.log")},
                            testsupport::RunOptions{.mergeErrors = true, .timeoutMs = 30000});
  if (r.status == 3 || r.out.find("unshare failed") != std::string::npos)
    GTEST_SKIP() << "cannot make network namespaces here: " << r.out;
  ASSERT_EQ(r.status, 0) << r.out;
  // The reply comes from the simulator's own address, for the call's transaction, accepted,
  // with the core channel's port.
  std::string port = r.out.substr(r.out.rfind("vxi11 ") + 6);
  port.erase(port.find_last_not_of("\n") + 1);
  for (const char* target : {"10.213.0.255", "255.255.255.255"})
    EXPECT_NE(r.out.find(std::string(target) + " 10.213.0.2 77 0 " + port + "\n"),
              std::string::npos)
        << r.out;
  std::string log = testsupport::ReadFile(dir.File("sim.log"));
  EXPECT_NE(log.find("from UDP 10.213.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("(broadcast): " + port), std::string::npos) << log;
}

}  // namespace
