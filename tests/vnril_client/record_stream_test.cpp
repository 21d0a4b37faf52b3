// The record-stream stand-in: whole records out of a byte stream, one read
// per call when no whole record is buffered.
#include <errno.h>
#include <gtest/gtest.h>
#include <record_stream.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../vnril_marshal/wire_bytes.h"

using ril_test::Wire;

namespace {

struct Next {
  int ret;
  int error;
  std::string record;  // "<null>" for the end of the stream
};

Next next(RecordStream *s) {
  void *record = nullptr;
  size_t length = 0;
  errno = 0;
  int ret = record_stream_get_next(s, &record, &length);
  Next n{ret, ret < 0 ? errno : 0, ""};
  if (ret == 0) n.record = record ? std::string(static_cast<char *>(record), length) : "<null>";
  return n;
}

TEST(RecordStream, RecordsOutOfAStream) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  RecordStream *s = record_stream_new(fds[0], 16);
  ASSERT_NE(s, nullptr);
  auto put = [&](const std::string &bytes) { ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); };

  put(Wire().be32(3).raw("abc").be32(0).be32(2).raw("de").bytes());
  EXPECT_EQ(next(s).record, "abc");
  EXPECT_EQ(next(s).record, "");
  EXPECT_EQ(next(s).record, "de");
  Next empty = next(s);  // nothing buffered, nothing to read
  EXPECT_EQ(empty.ret, -1);
  EXPECT_EQ(empty.error, EAGAIN);

  const std::string split = Wire().be32(5).raw("hello").be32(16).raw(std::string(16, 'x'));
  put(split.substr(0, 2));
  EXPECT_EQ(next(s).error, EAGAIN);
  put(split.substr(2, 5));
  EXPECT_EQ(next(s).error, EAGAIN);
  put(split.substr(7));
  EXPECT_EQ(next(s).record, "hello");
  EXPECT_EQ(next(s).record, std::string(16, 'x'));

  put(Wire().be32(17).raw("y").bytes());
  Next big = next(s);
  EXPECT_EQ(big.ret, -1);
  EXPECT_EQ(big.error, EMSGSIZE);
  record_stream_free(s);

  s = record_stream_new(fds[0], 16);
  close(fds[1]);
  Next end = next(s);
  EXPECT_EQ(end.ret, 0);
  EXPECT_EQ(end.record, "<null>");
  record_stream_free(s);
  close(fds[0]);

  EXPECT_EQ(record_stream_new(0, 0), nullptr);
  record_stream_free(nullptr);
}

}  // namespace
