// Fuzzes the reader of multicast DNS replies, which come from anyone on the LAN. A message
// it takes must keep within its bounds, its questions must read back the same when written
// again, and what the service cache makes of it must stay bounded and well formed.
#include <string>

#include "discovery/dns_message.h"
#include "discovery/mdns_services.h"
#include "fuzz_support.h"
#include "targets.h"

namespace {

using namespace discovery;

int FuzzMessage(const uint8_t* data, size_t size) {
  std::string why;
  std::optional<dns::Message> m = dns::ParseMessage(data, size, &why);
  const std::string input = fuzzing::Printable({reinterpret_cast<const char*>(data), size});
  if (!m) {
    FUZZ_CHECK(!why.empty(), input + ": refused without a reason");
    return 0;
  }
  FUZZ_CHECK(m->questions.size() + m->records.size() <= dns::kMaxRecords, input);
  std::vector<std::pair<std::string, uint16_t>> questions;
  for (const dns::Record& q : m->questions) {
    FUZZ_CHECK(q.name.size() <= 2 * dns::kMaxNameBytes, input + ": a name too long");
    questions.emplace_back(q.name, q.type);
  }
  for (const dns::Record& r : m->records) {
    FUZZ_CHECK(r.name.size() <= 2 * dns::kMaxNameBytes && r.target.size() <= 2 * dns::kMaxNameBytes,
               input + ": a name too long");
    FUZZ_CHECK(r.strings.size() <= dns::kMaxTextStrings, input + ": too many text strings");
  }
  std::vector<uint8_t> again = dns::BuildQuery(m->id, questions);
  std::optional<dns::Message> back = dns::ParseMessage(again.data(), again.size(), &why);
  FUZZ_CHECK(back.has_value(), input + ": its questions written again do not read: " + why);
  if (back) {
    FUZZ_CHECK(back->questions.size() == questions.size(), input + ": questions lost");
    for (size_t i = 0; back && i < back->questions.size() && i < questions.size(); ++i)
      FUZZ_CHECK(
          back->questions[i].name == questions[i].first &&
              back->questions[i].type == questions[i].second,
          input + ": question " + questions[i].first + " reads back as " + back->questions[i].name);
  }

  ServiceCache cache;
  cache.Add(*m, 1);
  cache.Add(*m, 2);
  std::vector<LanRoute> routes = cache.Routes();
  FUZZ_CHECK(routes.size() <= 2 * ServiceCache::kMaxInstancesPerSender, input);
  for (const LanRoute& r : routes)
    FUZZ_CHECK(r.address.rfind("TCPIP::" + r.host + "::", 0) == 0 &&
                   r.address.find_first_of(" \t\r\n") == std::string::npos,
               input + ": route " + r.address);
  return 0;
}

}  // namespace

int FuzzMdnsMessage(const uint8_t* data, size_t size) { return FuzzMessage(data, size); }
FUZZ_TARGET(FuzzMdnsMessage)
