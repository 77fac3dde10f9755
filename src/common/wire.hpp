// The byte forms in which one process sends results and inputs to another: a four-letter magic,
// the form's version (1 unless the form says otherwise) as a 32-bit number, then 64-bit numbers,
// doubles and texts, every number little-endian. Each form names itself in its reader's errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/io_error.hpp"

namespace norvane::wire {

// The version of a form that has never changed.
inline constexpr std::uint32_t kFirstVersion = 1;

void put_u64(std::string& out, std::uint64_t value);
std::uint64_t get_u64(std::string_view bytes, std::size_t at);

// The magic, the version and the header's numbers, with room for a body of `body_bytes`.
std::string header(std::string_view magic, std::initializer_list<std::uint64_t> numbers, std::size_t body_bytes,
                   std::uint32_t version = kFirstVersion);

// Reads a form of fixed-size words at known places: each check names what is wrong with it.
class Unpacker {
 public:
  Unpacker(std::string_view bytes, std::string_view what) : bytes_(bytes), what_(what) {}

  std::unexpected<IoError> malformed(std::string_view why) const;
  // Whether the bytes start with the magic and this format's version, followed by `count` numbers.
  bool has_header(std::string_view magic, std::size_t count) const;
  // The header's number `i`.
  std::uint64_t number(std::size_t i) const;
  // Whether the body after a header of `count` numbers holds exactly `words` 64-bit words.
  bool body_holds(std::size_t count, std::uint64_t words) const;
  std::uint64_t word(std::size_t count, std::size_t i) const;

 private:
  std::string_view bytes_;
  std::string_view what_;
};

// Writes a form of numbers and texts one after the other.
class Writer {
 public:
  explicit Writer(std::string_view magic, std::uint32_t version = kFirstVersion)
      : out_(header(magic, {}, 0, version)) {}
  void u64(std::uint64_t value) { put_u64(out_, value); }
  void f64(double value);
  // The length, then the bytes.
  void text(std::string_view value);
  // An I/O error whole: its error number, its text and its note.
  void io_error(const IoError& error);
  std::string take() && { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what a Writer wrote, in the same order. A read past the end gives 0 or an empty text and
// marks the bytes short; `complete` tells whether every read was whole and nothing is left over.
class Reader {
 public:
  Reader(std::string_view bytes, std::string_view magic, std::string_view what, std::uint32_t version = kFirstVersion);

  // Whether the bytes start with the magic and the version asked for.
  bool has_header() const { return has_header_; }
  std::uint64_t u64();
  double f64();
  std::string text();
  // An I/O error as io_error wrote it, as received from another process; nothing when its number
  // is out of range.
  std::optional<IoError> io_error();
  // Whether `count` items of at least `bytes_each` bytes can still follow: a count read from the
  // bytes is checked with it before anything is reserved for them.
  bool can_hold(std::uint64_t count, std::size_t bytes_each) const;
  // Whether a read went past the end.
  bool cut_short() const { return short_; }
  bool complete() const { return !short_ && at_ == bytes_.size(); }
  std::unexpected<IoError> malformed(std::string_view why) const;

 private:
  std::string_view bytes_;
  std::string_view what_;
  std::size_t at_ = 0;
  bool has_header_ = false;
  bool short_ = false;
};

}  // namespace norvane::wire
