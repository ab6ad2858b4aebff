/*
 * Checks the ONC RPC pieces the VXI-11 code relies on: XDR writing and bounded reading, record
 * marking over a byte stream, and the portmapper GETPORT call and reply. An XdrReader stays failed
 * after its first error, so a test can run several reads and check ok() once. RecordAssembler
 * reports how many bytes it took, so a stream can be fed in any cuts. The portmap tests build raw
 * reply words by hand to reach accepted, refused and malformed cases.
 */
#include <gtest/gtest.h>

#include <vector>

#include "oncrpc/portmap.h"
#include "oncrpc/record.h"
#include "oncrpc/rpc_message.h"
#include "oncrpc/xdr.h"

namespace oncrpc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint32_t> words) {
  XdrWriter w;
  for (uint32_t v : words) w.U32(v);
  return w.bytes();
}

TEST(Xdr, OpaqueDataIsPaddedAndReadBackWithinItsLimit) {
  XdrWriter w;
  w.U32(0x01020304);
  w.String("abcde");
  w.Opaque(Bytes{});
  w.Bool(true);
  // The expected 24 bytes are four bytes big-endian, then length 5 and "abcde" padded with three
  // zeros to 8, then length 0 for the empty opaque, then 1 for true.
  EXPECT_EQ(w.bytes(), (Bytes{1,   2, 3, 4, 0, 0, 0, 5, 'a', 'b', 'c', 'd',
                              'e', 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   1}));
  XdrReader r(w.bytes());
  EXPECT_EQ(r.U32(), 0x01020304u);
  EXPECT_EQ(r.String(5), "abcde");
  EXPECT_TRUE(r.Opaque(0).empty());
  EXPECT_TRUE(r.Bool());
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);

  // Longer than the limit, longer than the buffer, padding missing, a read past the end.
  XdrReader overLimit(w.bytes());
  overLimit.U32();
  overLimit.String(4);
  EXPECT_FALSE(overLimit.ok());
  // The three cut buffers are: length 9 with only one byte, length 1 without its three padding
  // bytes, and half a length word.
  const Bytes cut[] = {Bytes{0, 0, 0, 9, 'a'}, Bytes{0, 0, 0, 1, 'a'}, Bytes{0, 0}};
  for (const Bytes& b : cut) {
    XdrReader r2(b);
    r2.Opaque(100);
    EXPECT_FALSE(r2.ok());
    EXPECT_EQ(r2.U32(), 0u);  // and it stays failed
  }
  // A length of 0xFFFFFFFF passes a limit of SIZE_MAX, so only the size of the buffer can refuse
  // it.
  Bytes huge = Words({0xFFFFFFFF});
  XdrReader r3(huge);
  r3.Opaque(SIZE_MAX);
  EXPECT_FALSE(r3.ok());
}

TEST(Record, FragmentsAreJoinedHoweverTheStreamIsCut) {
  // Two fragments of one record, then a second record, fed one byte at a time.
  Bytes stream = {0, 0, 0, 2, 'a', 'b', 0x80, 0, 0, 3, 'c', 'd', 'e', 0x80, 0, 0, 1, 'f'};
  RecordAssembler a(100);
  std::vector<Bytes> records;
  for (size_t i = 0; i < stream.size();) {
    i += a.Feed(&stream[i], 1);
    if (a.complete()) records.push_back(a.Take());
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (Bytes{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(records[1], (Bytes{'f'}));
  // Fed at once it stops after the first record.
  RecordAssembler b(100);
  // 13 = 4 + 2 + 4 + 3, the bytes of the first record including its two headers.
  EXPECT_EQ(b.Feed(stream.data(), stream.size()), 13u);
  EXPECT_TRUE(b.complete());

  RecordAssembler small(4);
  // The 4-byte limit accepts "ab" and the next header, 10 bytes in all, then fails because 2 + 3
  // exceeds it.
  EXPECT_EQ(small.Feed(stream.data(), 10), 10u);  // "ab", then a fragment of 3 more: too long
  EXPECT_TRUE(small.failed());
  EXPECT_EQ(AsRecord(Bytes{'x'}), (Bytes{0x80, 0, 0, 1, 'x'}));
}

TEST(Portmap, GetportCallHasTheLayoutOfRfc1833) {
  // The expected words are: xid 7, CALL, RPC version 2, portmapper 100000 version 2, procedure 3,
  // null credentials and verifier, then program, version, protocol 6 and port 0.
  EXPECT_EQ(GetportCall(7, 0x0607AF, 1, kProtocolTcp),
            Words({7, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 0x0607AF, 1, 6, 0}));
  // Read back as the portmapper does.
  Bytes call = GetportCall(9, 0x0607AF, 1, kProtocolUdp);
  XdrReader r(call);
  CallHeader h;
  ASSERT_TRUE(ReadCall(r, &h));
  EXPECT_EQ(h.xid, 9u);
  EXPECT_EQ(h.procedure, kPortmapGetport);
  auto m = ReadGetportArgs(r);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->protocol, kProtocolUdp);
}

TEST(Portmap, RepliesAccepted_RefusedAndMalformed) {
  auto ok = ParseGetportReply(GetportReplyMessage(5, 1024));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->xid, 5u);
  EXPECT_TRUE(Succeeded(ok->header));
  EXPECT_EQ(ok->port, 1024u);

  // The words are: xid, REPLY, accepted, null verifier, then PROG_MISMATCH with versions 2 to 2.
  auto mismatch = ParseGetportReply(Words({5, 1, 0, 0, 0, kProgMismatch, 2, 2}));
  ASSERT_TRUE(mismatch);
  EXPECT_FALSE(Succeeded(mismatch->header));
  EXPECT_EQ(DescribeFailure(mismatch->header),
            "the program version is not supported (versions 2 to 2 are)");
  // A denied reply with reject status 0 and versions 2 to 2.
  auto denied = ParseGetportReply(Words({5, 1, 1, 0, 2, 2}));
  ASSERT_TRUE(denied);
  EXPECT_FALSE(Succeeded(denied->header));

  // The malformed cases are a call instead of a reply, a success without a port, a port above
  // 65535, and a reply status that is neither accepted nor denied.
  for (const Bytes& bad : {Words({5, 0, 0}), Words({5, 1, 0, 0, 0, 0}),
                           Words({5, 1, 0, 0, 0, 0, 70000}), Words({5, 1, 2})})
    EXPECT_FALSE(ParseGetportReply(bad));
}

}  // namespace
}  // namespace oncrpc
