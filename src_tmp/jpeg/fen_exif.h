// fen_Exif: the EXIF data of the JPEG engine, five image file directories
// (IFDs) indexed 0 the 0th IFD, 1 the Exif IFD, 2 the Interoperability IFD,
// 3 the GPS IFD, 4 the 1st IFD (thumbnail), read from and written as the
// APP1 "Exif" segment: "Exif\0\0", a TIFF header ("II" or "MM", offset 8 of
// the 0th IFD), then the IFDs in index order, each directly followed by the
// values longer than 4 bytes of its entries. The pointer entries that link
// the IFDs (34665, 34853, 40965, 513) are made by setEntry and filled in by
// the writer; reading takes them out again.
//
// An EXIF list is five IFD pointers in index order; a NULL 0th pointer
// means that there is no EXIF data.
#pragma once

#include "fen_heap2.h"
#include "jpeg/fen_stream.h"

FEN_EXTERN_C_BEGIN

// TIFF field types; any other has component size 0.
typedef enum fen_ExifDataType {
  FEN_EXIF_BYTE = 1,
  FEN_EXIF_ASCII = 2,
  FEN_EXIF_SHORT = 3,
  FEN_EXIF_LONG = 4,
  FEN_EXIF_RATIONAL = 5,
  FEN_EXIF_SBYTE = 6,
  FEN_EXIF_UNDEFINED = 7,
  FEN_EXIF_SSHORT = 8,
  FEN_EXIF_SLONG = 9,
  FEN_EXIF_SRATIONAL = 10,
  FEN_EXIF_FLOAT = 11,
  FEN_EXIF_DOUBLE = 12,
} fen_ExifDataType;

enum {
  FEN_EXIF_IFD_0TH = 0,
  FEN_EXIF_IFD_EXIF = 1,
  FEN_EXIF_IFD_INTEROP = 2,
  FEN_EXIF_IFD_GPS = 3,
  FEN_EXIF_IFD_1ST = 4,
  FEN_EXIF_IFD_COUNT = 5,
  FEN_EXIF_IFD_CAPACITY = 64,  // entries per IFD in the engine
  FEN_EXIF_SEGMENT_MAX = 65535,
};

// Tags the engine itself reads or makes.
enum {
  FEN_EXIF_TAG_STRIP_OFFSETS = 273,
  FEN_EXIF_TAG_STRIP_BYTE_COUNTS = 279,
  FEN_EXIF_TAG_JPEG_IF = 513,
  FEN_EXIF_TAG_JPEG_IF_LENGTH = 514,
  FEN_EXIF_TAG_EXIF_IFD = 34665,
  FEN_EXIF_TAG_GPS_IFD = 34853,
  FEN_EXIF_TAG_MAKER_NOTE = 37500,
  FEN_EXIF_TAG_INTEROP_IFD = 40965,
  FEN_EXIF_TAG_PRINT_IM = 50341,
};

struct fen_Exif;

typedef struct fen_ExifData {
  fen_Int32 tag;
  fen_Uint32 type;    // 7 while unset
  fen_Uint32 offset;  // stream position of the value as read; 0xFFFFFFFF unset
  fen_Int32 count;    // components; 0: no value
  fen_Uint32 len;     // count x component size
  void *data;         // len bytes, multi-byte components in native order
  struct fen_Exif *owner;
} fen_ExifData;

typedef struct fen_Exif {
  fen_Int32 id;  // IFD index
  fen_Int32 count;
  fen_Int32 capacity;
  fen_ExifData *items;
  fen_Uint32 total;  // sum of len over the entries in use
  fen_Uint32 bytes;  // 12 per entry in use + len of every value above 4 bytes
  fen_Heap2 *heap;
} fen_Exif;

typedef struct fen_ExifThumbnailInfo {
  fen_Int32 kind;      // 0 none, 1 uncompressed strips, 2 JPEG
  fen_Int32 position;  // stream position of the thumbnail data
  fen_Int32 length;
} fen_ExifThumbnailInfo;

// Bytes per component of a field type; 0 for a type outside 1 to 12.
FEN_API fen_Uint32 fen_ExifDataType_componentSize(fen_Uint32 type);

// id, count, capacity 0, no entries, heap recorded. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Exif(fen_Exif *ifd, fen_Heap2 *heap);
// fen_Exif_init(ifd, 0, 0).
FEN_API fen_Result fen_destruct_Exif(fen_Exif *ifd);
// Releases every entry and the entry array, sets id, count 0, total and
// bytes 0; for a capacity above 0 allocates that many entries (tag 0, type
// 7, offset unset, no value, owner ifd). FEN_OK; FEN_ERROR_PARAM for NULL or
// a negative capacity (nothing changed); FEN_ERROR_MALLOC (then capacity 0).
FEN_API fen_Result fen_Exif_init(fen_Exif *ifd, fen_Int32 id, fen_Int32 capacity);
// Releases the values of all entries, count 0. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Exif_clear(fen_Exif *ifd);
// One more entry in use. FEN_OK; FEN_ERROR_STATE when full; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Exif_add(fen_Exif *ifd);
// Index of the first entry with the tag, or count when there is none.
FEN_API fen_Int32 fen_Exif_find(const fen_Exif *ifd, fen_Int32 tag);
// The same index, or FEN_ERROR_NOTFOUND (as a signed value) when absent.
FEN_API fen_Int32 fen_Exif_findExistence(const fen_Exif *ifd, fen_Int32 tag);
// Index of the first entry with the tag that holds one LONG or SLONG (a
// pointer or length the engine writes, beside other entries of that tag),
// or count when there is none.
FEN_API fen_Int32 fen_Exif_findLong(const fen_Exif *ifd, fen_Int32 tag);
// The value of the tag's first entry of one LONG or SLONG, else -1.
FEN_API fen_Int32 fen_Exif_getOffset(const fen_Exif *ifd, fen_Int32 tag);
// fen_Exif_getOffset, then that entry (else the tag's first, when present)
// is removed.
FEN_API fen_Int32 fen_Exif_getOffsetAndDelPointerExif(fen_Exif *ifd, fen_Int32 tag);
// Removes entries from .. min(to, count) - 1, moving the later ones down.
// FEN_OK; FEN_ERROR_PARAM for NULL or a negative from.
FEN_API fen_Result fen_Exif_del(fen_Exif *ifd, fen_Int32 from, fen_Int32 to);

// (Re)makes an entry: releases its old value (keeping the IFD's total and
// bytes the sums over its entries), then, for a type 1 to 12, sets tag and
// type and a zeroed value of count components. The call (0, 7, 0) only
// releases. FEN_OK; FEN_ERROR_PARAM for a NULL entry, a type outside 1 to 12
// or a negative count (the entry stays released, and in use when it was:
// its 12 bytes stay in the IFD's bytes); FEN_ERROR_IO when the value
// or the IFD's total would exceed 65535 bytes; FEN_ERROR_MALLOC.
FEN_API fen_Result fen_ExifData_init(fen_ExifData *entry, fen_Int32 tag, fen_Uint32 type, fen_Int32 count);

// The APP1 length field of the five IFDs without thumbnail: 22 + bytes of
// the 0th IFD + (bytes + 6) of every other IFD with entries.
FEN_API fen_Uint32 fen_Exif_segmentLength(fen_Exif *const *ifds);

// Appends an entry holding a copy of count components from src to IFD
// index of the five-IFD array and adds the pointer entries it needs (34665
// in the 0th IFD for the Exif, Interoperability and GPS IFDs' links, 34853
// for GPS, 40965 in the Exif IFD for Interoperability). FEN_OK;
// FEN_ERROR_PARAM for NULL arguments, an index outside 0 to 4, a tag
// outside 0 to 65535 (the file's tags are 16 bits), a full IFD
// (also one that must take a pointer entry) or a segment that would grow
// beyond 65535 bytes; the errors of fen_ExifData_init. Nothing changes on
// failure.
FEN_API fen_Result fen_Exif_setEntry(fen_Exif *const *ifds, fen_Int32 index, fen_Uint32 type, fen_Int32 tag,
                                     const void *src, fen_Int32 count);
// Replaces type, count and value of the entry with the tag in IFD index,
// keeping its place. FEN_OK; FEN_ERROR_PARAM when absent or when the segment
// would grow beyond 65535 bytes (nothing changed); the errors of
// fen_ExifData_init (the entry is then released).
FEN_API fen_Result fen_Exif_setReEntry(fen_Exif *const *ifds, fen_Int32 index, fen_Uint32 type, fen_Int32 tag,
                                       const void *src, fen_Int32 count);

// Reads one APP1 payload of length bytes (starting with "Exif\0\0") from
// stream into the IFDs of list (appending), writes 1 to *big_endian for an
// "MM" structure (else 0) and fills *thumbnail. Values come in native
// order, the PrintImageMatching value by the layout the writer gives it. Every count x size and
// offset + length is checked in 64 bits against the bytes delivered; each of
// the five IFDs is read at most once, so crafted links cannot loop.
// FEN_OK or the OR of the directory results; FEN_ERROR_PARAM for NULL
// arguments, a NULL 0th IFD or a length above 65536 (or negative);
// FEN_ERROR_MALLOC; FEN_ERROR_IO for a payload that is no EXIF TIFF
// structure or whose directories or values lie outside it (entries read
// before stay); FEN_ERROR_STATE for an IFD of more than its capacity; the
// errors of fen_ExifData_init for an entry (a bad type or size).
FEN_API fen_Result fen_Exif_read(fen_Exif *const *list, fen_ExifThumbnailInfo *thumbnail, fen_Int32 *big_endian,
                                 fen_IStream *stream, fen_Int32 length);

// Writes the APP1 segment of list: 0xFFE1, the length L + extra (big-endian),
// "Exif\0\0", the TIFF header of the chosen byte order and the IFDs, filling
// in the pointer entries (34665, 34853, 40965, 513) and recording in the 1st
// IFD's 514 entry the stream position of its value field. The 0th IFD is
// always written; the others when they have entries. The PrintImageMatching
// value (50341) is written as 14 raw bytes, a 16-bit count and entries of a
// 16-bit and a 32-bit value; a length that does not end on a whole entry
// has its last bytes written raw. FEN_OK; FEN_ERROR_PARAM for NULL
// arguments, a NULL 0th IFD or a length with extra above 65535;
// FEN_ERROR_MALLOC; FEN_ERROR_IO when the
// stream does not take the whole segment.
FEN_API fen_Result fen_ExifList_write(fen_Exif *const *list, fen_OStream *stream, fen_Int32 big_endian);
FEN_API fen_Result fen_ExifList_write2(fen_Exif *const *list, fen_OStream *stream, fen_Uint32 extra,
                                       fen_Int32 big_endian);
// The file position of the maker note's value when the segment directly
// follows SOI and the maker note is the last long value of the Exif IFD:
// (S0 ? S0 + 14 : 8) + (S1 ? S1 + 6 : 0) + 12 with S0, S1 the bytes of the
// 0th and Exif IFDs. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Exif_getMakerNoteOffset(fen_Exif *const *ifds, fen_Int32 *offset);
// After a thumbnail was written behind the segment (which starts at stream
// position 2): length as the APP1 length at position 4 and, when the 1st
// IFD holds 514 as one LONG, length - L in the TIFF byte order at its
// recorded value position; then back to where the stream stood. FEN_OK; FEN_ERROR_PARAM
// for NULL; FEN_ERROR_IO when a seek or write fails (the stream is still
// sought back).
FEN_API fen_Result fen_Exif_updateSize(fen_Exif *const *ifds, fen_OStream *stream, fen_Uint32 length,
                                       fen_Int32 big_endian);

FEN_EXTERN_C_END
