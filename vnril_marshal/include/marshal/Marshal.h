// Marshal: the byte buffer in which RIL request parameters, responses and
// indications travel between a client and the RIL daemon.
//
// Integers travel most significant byte first; a string travels as a 32-bit
// length (no terminator counted) and its bytes, a null string as length -1;
// a fixed character array as a string holding the bytes before its first
// NUL. There is no alignment and no terminator between items.
//
// One cursor serves reading and writing: a write stores at the cursor
// (growing the buffer when needed) and advances it, a read takes bytes from
// the cursor and advances it. A Marshal either builds a payload or reads
// one, never both, and is used by one thread at a time.
//
// Every operation returns a Result. A failed read leaves its destination
// unchanged and the cursor after the last item it consumed completely (for
// a string whose bytes are missing: after its length).
//
// The RIL structures are read and written by specialisations of write<T>,
// read<T> and release<T> that the marshalling library exports; include
// <marshal/ril_codecs.h> to use them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <type_traits>

#define VNRIL_MARSHAL_API __attribute__((visibility("default")))

// Pointers and arrays have their own overloads (texts, fixed arrays).
template <typename T>
concept MarshalItem = !std::is_pointer_v<T> && !std::is_array_v<T>;
// A text pointer, but not an array: a fixed character array must not decay
// into a pointer and be measured with strlen.
template <typename P>
concept TextPointer = std::is_same_v<std::remove_cv_t<P>, char *> || std::is_same_v<std::remove_cv_t<P>, const char *>;

class Marshal {
 public:
  enum Result : int32_t {
    Success = 0,
    Failure = 1,         // over-long text, negative length, bound, allocation
    OutOfRange = 2,      // array count above a structure's fixed capacity
    NotEnoughBytes = 4,  // fewer bytes behind the cursor than the item needs
  };

  Marshal() = default;

  // Takes the bytes as the buffer and puts the cursor at 0.
  void setData(std::string bytes) {
    buffer_ = std::move(bytes);
    cursor_ = 0;
  }
  const char *data() const { return buffer_.data(); }
  // Bytes in the whole buffer, wherever the cursor stands.
  size_t dataSize() const { return buffer_.size(); }
  // Bytes left to read.
  size_t dataAvail() const { return cursor_ < buffer_.size() ? buffer_.size() - cursor_ : 0; }
  // Bytes left behind the cursor, after pulling a cursor beyond the end back.
  size_t availableBytes() const {
    if (cursor_ > buffer_.size()) cursor_ = buffer_.size();
    return buffer_.size() - cursor_;
  }
  bool isEnoughToRead(size_t n) const { return availableBytes() >= n; }
  // Moves the cursor to the end, so that nothing is read from what is left
  // of a cut record.
  void skipRest() const { cursor_ = buffer_.size(); }
  // Grows the buffer (with zero bytes) so that n bytes lie behind the cursor.
  void ensureAvailable(size_t n) {
    if (availableBytes() < n) buffer_.resize(cursor_ + n);
  }

  // Integers (1, 2, 4 or 8 bytes) and 32-bit enumerations. Writing always
  // succeeds. Reading: NotEnoughBytes when too few bytes remain. The RIL
  // structures are specialisations exported by the marshalling library.
  template <MarshalItem T>
  Result write(const T &value);
  template <MarshalItem T>
  Result read(T &value) const;
  // Frees what a structure reader allocated and nulls the pointers.
  template <MarshalItem T>
  Result release(T &value);

  // Reads a 32-bit enumeration that must not exceed bound (compared
  // unsigned, so negative values fail too): Failure with the value unchanged
  // and the cursor past it.
  template <typename E>
  Result readBounded(E &value, uint32_t bound) const;

  // Texts. A null text writes the length -1. Failure (nothing written) for
  // a text of 2^31 bytes or more. The bytes need not be NUL-terminated.
  template <TextPointer P>
  Result write(const P &text) {
    return text == nullptr ? writeLength(-1) : write(text, strlen(text));
  }
  Result write(const char *text, size_t length);
  Result write(const std::string &text) { return write(text.data(), text.size()); }
  // A fixed character array: the bytes before its first NUL (N at most).
  template <size_t N>
  Result write(const char (&text)[N]) {
    return write(text, strnlen(text, N));
  }
  // An array of texts: the count (-1 for a null array), then each text.
  // Failure when count does not fit a signed 32-bit integer.
  Result write(const char *const *array, size_t count);
  template <size_t N>
  Result write(const char *const (&array)[N]) {
    return write(&array[0], N);
  }

  // Reads a text into a new NUL-terminated block that the caller frees with
  // delete[]. Length -1 gives a null text; below -1 gives Failure; missing
  // bytes give NotEnoughBytes (nothing is allocated before the bytes are
  // known to be there); an allocation failure gives Failure. On failure
  // text keeps its previous value.
  Result read(char *&text) const;
  // Copies n raw bytes (no terminator) into bytes: Failure for null bytes,
  // NotEnoughBytes when fewer than n remain.
  Result read(char *bytes, size_t n) const;
  // Reads a text into out; a negative length leaves out unchanged and
  // succeeds; missing bytes give NotEnoughBytes with out unchanged.
  Result read(std::string &out) const;
  // Reads a text into a fixed array of N bytes: keeps at most N - 1 bytes,
  // always terminates with NUL and consumes the whole item, so a longer
  // field on the wire never desynchronises what follows. Length -1 or 0
  // stores an empty text; below -1 gives Failure with the array unchanged.
  // NotEnoughBytes when the kept bytes are missing (array unchanged) or the
  // skipped ones are (the kept text stays).
  template <size_t N>
  Result read(char (&text)[N]) const {
    return readFixedText(text, N);
  }

 private:
  template <typename U>
  Result writeBigEndian(U value);
  template <typename U>
  Result readBigEndian(U &value) const;
  Result writeLength(int32_t length) { return writeBigEndian(static_cast<uint32_t>(length)); }
  Result readFixedText(char *text, size_t capacity) const;

  std::string buffer_;
  mutable uint64_t cursor_ = 0;
};

template <typename U>
Marshal::Result Marshal::writeBigEndian(U value) {
  static_assert(std::is_unsigned_v<U>);
  ensureAvailable(sizeof(U));
  for (size_t i = 0; i < sizeof(U); ++i)
    buffer_[cursor_ + i] = static_cast<char>(value >> (8 * (sizeof(U) - 1 - i)));
  cursor_ += sizeof(U);
  return Success;
}

template <typename U>
Marshal::Result Marshal::readBigEndian(U &value) const {
  static_assert(std::is_unsigned_v<U>);
  if (!isEnoughToRead(sizeof(U))) return NotEnoughBytes;
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(U); ++i) v = (v << 8) | static_cast<unsigned char>(buffer_[cursor_ + i]);
  value = static_cast<U>(v);
  cursor_ += sizeof(U);
  return Success;
}

template <MarshalItem T>
Marshal::Result Marshal::write(const T &value) {
  if constexpr (std::is_enum_v<T>) {
    static_assert(sizeof(T) == 4, "enumerations travel as 32-bit integers");
    return writeBigEndian(static_cast<uint32_t>(value));
  } else {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>,
                  "structures are written by the marshalling library (<marshal/ril_codecs.h>)");
    return writeBigEndian(static_cast<std::make_unsigned_t<T>>(value));
  }
}

template <MarshalItem T>
Marshal::Result Marshal::read(T &value) const {
  if constexpr (std::is_enum_v<T>) {
    static_assert(sizeof(T) == 4, "enumerations travel as 32-bit integers");
    uint32_t raw;
    Result r = readBigEndian(raw);
    if (r == Success) value = static_cast<T>(raw);
    return r;
  } else {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>,
                  "structures are read by the marshalling library (<marshal/ril_codecs.h>)");
    std::make_unsigned_t<T> raw;
    Result r = readBigEndian(raw);
    if (r == Success) value = static_cast<T>(raw);
    return r;
  }
}

template <typename E>
Marshal::Result Marshal::readBounded(E &value, uint32_t bound) const {
  uint32_t raw;
  Result r = readBigEndian(raw);
  if (r != Success) return r;
  if (raw > bound) return Failure;
  value = static_cast<E>(raw);
  return Success;
}

inline Marshal::Result Marshal::write(const char *text, size_t length) {
  if (length >= (size_t(1) << 31)) return Failure;
  if (text == nullptr) return writeLength(-1);
  writeLength(static_cast<int32_t>(length));
  if (length == 0) return Success;
  ensureAvailable(length);
  memcpy(&buffer_[cursor_], text, length);
  cursor_ += length;
  return Success;
}

inline Marshal::Result Marshal::write(const char *const *array, size_t count) {
  if (array == nullptr) return writeLength(-1);
  if (count > size_t(INT32_MAX)) return Failure;
  writeLength(static_cast<int32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    Result r = write(array[i]);
    if (r != Success) return r;
  }
  return Success;
}

inline Marshal::Result Marshal::read(char *&text) const {
  uint32_t raw;
  Result r = readBigEndian(raw);
  if (r != Success) return r;
  int32_t length = static_cast<int32_t>(raw);
  if (length == -1) {
    text = nullptr;
    return Success;
  }
  if (length < -1) return Failure;
  // The length comes from the peer: the bytes must be there before it
  // decides the size of an allocation.
  if (!isEnoughToRead(size_t(length))) return NotEnoughBytes;
  char *block = new (std::nothrow) char[size_t(length) + 1]();
  if (block == nullptr) return Failure;
  memcpy(block, buffer_.data() + cursor_, size_t(length));
  cursor_ += size_t(length);
  text = block;
  return Success;
}

inline Marshal::Result Marshal::read(char *bytes, size_t n) const {
  if (bytes == nullptr) return Failure;
  if (n == 0) return Success;
  if (!isEnoughToRead(n)) return NotEnoughBytes;
  memcpy(bytes, buffer_.data() + cursor_, n);
  cursor_ += n;
  return Success;
}

inline Marshal::Result Marshal::read(std::string &out) const {
  uint32_t raw;
  Result r = readBigEndian(raw);
  if (r != Success) return r;
  int32_t length = static_cast<int32_t>(raw);
  if (length < 0) return Success;
  if (!isEnoughToRead(size_t(length))) return NotEnoughBytes;
  out.assign(buffer_.data() + cursor_, size_t(length));
  cursor_ += size_t(length);
  return Success;
}

inline Marshal::Result Marshal::readFixedText(char *text, size_t capacity) const {
  uint32_t raw;
  Result r = readBigEndian(raw);
  if (r != Success) return r;
  int32_t length = static_cast<int32_t>(raw);
  if (length < -1) return Failure;
  if (length <= 0) {
    text[0] = '\0';
    return Success;
  }
  size_t kept = size_t(length) < capacity - 1 ? size_t(length) : capacity - 1;
  if (!isEnoughToRead(kept)) return NotEnoughBytes;
  memcpy(text, buffer_.data() + cursor_, kept);
  text[kept] = '\0';
  cursor_ += kept;
  size_t skipped = size_t(length) - kept;
  if (!isEnoughToRead(skipped)) return NotEnoughBytes;
  cursor_ += skipped;
  return Success;
}
