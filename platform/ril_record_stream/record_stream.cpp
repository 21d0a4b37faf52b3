// Record stream stand-in: one buffer of the largest record plus its length
// prefix; records are handed out in place.
#include <record_stream.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <new>

namespace {

constexpr size_t kPrefixBytes = 4;

}  // namespace

struct RecordStream {
  int fd;
  size_t maxRecordLen;
  unsigned char *buffer;  // maxRecordLen + kPrefixBytes bytes
  size_t begin;           // first unread byte
  size_t end;             // one past the last buffered byte
};

namespace {

// 1 with the record when a whole one is buffered, 0 when more bytes are
// needed, -1 (errno EMSGSIZE) when the next record can never fit.
int takeBuffered(RecordStream *s, void **record, size_t *length) {
  size_t have = s->end - s->begin;
  if (have < kPrefixBytes) return 0;
  const unsigned char *p = s->buffer + s->begin;
  size_t len = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | size_t(p[3]);
  if (len > s->maxRecordLen) {
    errno = EMSGSIZE;
    return -1;
  }
  if (have - kPrefixBytes < len) return 0;
  *record = s->buffer + s->begin + kPrefixBytes;
  *length = len;
  s->begin += kPrefixBytes + len;
  return 1;
}

}  // namespace

extern "C" {

RecordStream *record_stream_new(int fd, size_t maxRecordLen) {
  if (maxRecordLen == 0 || maxRecordLen > SIZE_MAX - kPrefixBytes) return nullptr;
  RecordStream *s = new (std::nothrow) RecordStream{fd, maxRecordLen, nullptr, 0, 0};
  if (s == nullptr) return nullptr;
  s->buffer = new (std::nothrow) unsigned char[maxRecordLen + kPrefixBytes];
  if (s->buffer == nullptr) {
    delete s;
    return nullptr;
  }
  return s;
}

void record_stream_free(RecordStream *stream) {
  if (stream == nullptr) return;
  delete[] stream->buffer;
  delete stream;
}

int record_stream_get_next(RecordStream *s, void **p_outRecord, size_t *p_outRecordLen) {
  *p_outRecord = nullptr;
  *p_outRecordLen = 0;
  int got = takeBuffered(s, p_outRecord, p_outRecordLen);
  if (got != 0) return got > 0 ? 0 : -1;

  // Records handed out before stay valid until this call, so the unread
  // tail moves to the front only now.
  size_t have = s->end - s->begin;
  memmove(s->buffer, s->buffer + s->begin, have);
  s->begin = 0;
  s->end = have;

  ssize_t n;
  do {
    n = read(s->fd, s->buffer + s->end, s->maxRecordLen + kPrefixBytes - s->end);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  if (n == 0) return 0;
  s->end += size_t(n);

  got = takeBuffered(s, p_outRecord, p_outRecordLen);
  if (got > 0) return 0;
  if (got == 0) errno = EAGAIN;
  return -1;
}

}  // extern "C"
