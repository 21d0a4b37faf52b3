// Record streams: reads length-delimited records from a stream descriptor.
// On the stream every record is preceded by its length as 4 bytes, most
// significant first; the length does not count itself.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RecordStream RecordStream;

// A stream reading from fd with room for records of up to maxRecordLen
// bytes, or NULL when there is no memory (or maxRecordLen is 0). The stream
// neither closes nor changes fd.
RecordStream *record_stream_new(int fd, size_t maxRecordLen);

// Frees the stream and every record it handed out. NULL is a no-op.
void record_stream_free(RecordStream *stream);

// Hands over the next whole record. When no whole record is buffered it
// reads the descriptor once (which blocks on a blocking descriptor).
// Returns:
//   0 with *p_outRecord/*p_outRecordLen set: a record, valid until the next
//     call or record_stream_free;
//   0 with *p_outRecord NULL: end of the stream (the peer closed; a partial
//     record still buffered is dropped);
//   -1 with errno EAGAIN: the read brought part of a record only (or
//     nothing on a non-blocking descriptor); call again when readable;
//   -1 with errno EMSGSIZE: the next record is longer than maxRecordLen;
//     the stream cannot go on;
//   -1 with the errno of read() for any other read failure.
int record_stream_get_next(RecordStream *stream, void **p_outRecord, size_t *p_outRecordLen);

#ifdef __cplusplus
}
#endif
