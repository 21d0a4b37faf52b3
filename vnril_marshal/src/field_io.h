// Field-by-field reading and writing shared by the structure codecs: every
// codec lists its fields once, in wire order, in a fields() function that
// serves both directions.
#pragma once

#include <marshal/ril_codecs.h>

#include <type_traits>

namespace vnril_codec {

// Matches S when it is T or const T, so one fields() serves reader and writer.
template <typename S, typename T>
concept Is = std::is_same_v<std::remove_const_t<S>, T>;

// Writes fields in order; the first failure ends the record.
class FieldWriter {
 public:
  explicit FieldWriter(Marshal &m) : m_(m) {}
  template <typename F>
  FieldWriter &operator()(const F &field) {
    if (result_ == Marshal::Success) result_ = m_.write(field);
    return *this;
  }
  // A 32-bit enumeration of which only the low 16 bits travel.
  template <typename E>
  FieldWriter &low16(const E &field) {
    return (*this)(static_cast<uint16_t>(static_cast<uint32_t>(field)));
  }
  Marshal::Result result() const { return result_; }

 private:
  Marshal &m_;
  Marshal::Result result_ = Marshal::Success;
};

// Reads fields in order; the first field that cannot be read ends the record.
class FieldReader {
 public:
  explicit FieldReader(const Marshal &m) : m_(m) {}
  template <typename F>
  FieldReader &operator()(F &field) {
    if (result_ == Marshal::Success) result_ = m_.read(field);
    return *this;
  }
  template <typename E>
  FieldReader &low16(E &field) {
    uint16_t raw;
    (*this)(raw);
    if (result_ == Marshal::Success) field = static_cast<E>(raw);
    return *this;
  }
  Marshal::Result result() const { return result_; }

 private:
  const Marshal &m_;
  Marshal::Result result_ = Marshal::Success;
};

// Reads the fields a cut record holds: the first field whose bytes are
// missing ends the record there (what is left of it is skipped, so no later
// field is read from misplaced bytes) and it and the fields after it keep
// their values. Nothing fails: the daemon's truncated records are read so.
// A text with an invalid length is passed over like the daemon's reader
// does, and the next field is read.
class LenientReader {
 public:
  explicit LenientReader(const Marshal &m) : m_(m) {}
  template <typename F>
  LenientReader &operator()(F &field) {
    if (!cut_ && m_.read(field) == Marshal::NotEnoughBytes) {
      cut_ = true;
      m_.skipRest();
    }
    return *this;
  }
  template <typename E>
  LenientReader &low16(E &field) {
    uint16_t raw;
    const bool was = cut_;
    (*this)(raw);
    if (!was && !cut_) field = static_cast<E>(raw);
    return *this;
  }
  Marshal::Result result() const { return Marshal::Success; }

 private:
  const Marshal &m_;
  bool cut_ = false;
};

template <typename T>
Marshal::Result writeFields(Marshal &m, const T &value) {
  FieldWriter w(m);
  fields(w, value);
  return w.result();
}

// Reads a record leniently (LenientReader); always Success.
template <typename T>
Marshal::Result readLenient(const Marshal &m, T &value) {
  LenientReader r(m);
  fields(r, value);
  return r.result();
}

// Reads fields in place, stopping at the first failure (structures that
// hold texts: what was read stays for release<T>).
template <typename T>
Marshal::Result readInPlace(const Marshal &m, T &value) {
  FieldReader r(m);
  fields(r, value);
  return r.result();
}

}  // namespace vnril_codec

// Specialisations whose both directions are the listed fields.
#define VNRIL_FIELD_CODEC(T, READ)                                          \
  template <>                                                               \
  Marshal::Result Marshal::write<T>(const T &value) {                       \
    return vnril_codec::writeFields(*this, value);                          \
  }                                                                         \
  template <>                                                               \
  Marshal::Result Marshal::read<T>(T &value) const {                        \
    return vnril_codec::READ(*this, value);                                 \
  }

// A 32-bit enumeration whose reader refuses values above bound (compared
// unsigned; UINT32_MAX for none).
#define VNRIL_ENUM_CODEC(E, BOUND)                                   \
  template <>                                                        \
  Marshal::Result Marshal::write<E>(const E &value) {                \
    return write(static_cast<int32_t>(value));                       \
  }                                                                  \
  template <>                                                        \
  Marshal::Result Marshal::read<E>(E &value) const {                 \
    return readBounded(value, BOUND);                                \
  }
