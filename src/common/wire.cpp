/*
 * Writes and reads the little-endian byte forms. header() and Writer build a form, Unpacker reads
 * fixed words at computed offsets, and Reader walks a form in the order a Writer wrote it. The
 * 8-byte preamble is the 4-byte magic and then the 32-bit version, so the version is the upper
 * half of the u64 at offset 0. Reader never reads past the end: a short read yields 0 or an empty
 * text, moves to the end and marks the form short.
 */
#include "common/wire.hpp"

#include <bit>
#include <utility>

namespace norvane::wire {
namespace {

constexpr std::size_t kPreambleBytes = 8;  // the magic and the version

bool has_preamble(std::string_view bytes, std::string_view magic, std::uint32_t version = kFirstVersion) {
  return bytes.size() >= kPreambleBytes && bytes.substr(0, 4) == magic && (get_u64(bytes, 0) >> 32) == version;
}

std::unexpected<IoError> malformed_bytes(std::string_view what, std::string_view why) {
  return std::unexpected(IoError::other(std::string(what) + " bytes are malformed: " + std::string(why)));
}

}  // namespace

void put_u64(std::string& out, std::uint64_t value) {
  for (int byte = 0; byte < 8; ++byte) out.push_back(static_cast<char>((value >> (8 * byte)) & 0xFF));
}

std::uint64_t get_u64(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  // Assembles the value from the last byte down, so the byte at `at` ends up lowest: the inverse
  // of put_u64.
  for (int byte = 7; byte >= 0; --byte)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(byte)]);
  return value;
}

std::string header(std::string_view magic, std::initializer_list<std::uint64_t> numbers, std::size_t body_bytes,
                   std::uint32_t version) {
  std::string out;
  out.reserve(kPreambleBytes + 8 * numbers.size() + body_bytes);
  out.append(magic);
  for (int byte = 0; byte < 4; ++byte) out.push_back(static_cast<char>((version >> (8 * byte)) & 0xFF));
  for (const std::uint64_t number : numbers) put_u64(out, number);
  return out;
}

std::unexpected<IoError> Unpacker::malformed(std::string_view why) const { return malformed_bytes(what_, why); }

bool Unpacker::has_header(std::string_view magic, std::size_t count) const {
  return has_preamble(bytes_, magic) && bytes_.size() >= kPreambleBytes + 8 * count;
}

std::uint64_t Unpacker::number(std::size_t i) const { return get_u64(bytes_, kPreambleBytes + 8 * i); }

bool Unpacker::body_holds(std::size_t count, std::uint64_t words) const {
  // Meaningful only after has_header(magic, count) has held, which keeps the subtraction from
  // wrapping; the size check rejects a trailing partial word.
  return (bytes_.size() - kPreambleBytes - 8 * count) / 8 == words && bytes_.size() % 8 == 0;
}

std::uint64_t Unpacker::word(std::size_t count, std::size_t i) const {
  return get_u64(bytes_, kPreambleBytes + 8 * (count + i));
}

void Writer::f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }

void Writer::text(std::string_view value) {
  u64(value.size());
  out_.append(value);
}

void Writer::io_error(const IoError& error) {
  u64(static_cast<std::uint64_t>(error.os_code()));
  text(error.message());
  text(error.note());
}

Reader::Reader(std::string_view bytes, std::string_view magic, std::string_view what, std::uint32_t version)
    : bytes_(bytes), what_(what), at_(kPreambleBytes), has_header_(has_preamble(bytes, magic, version)) {
  // Without the header every read is short from the start, so complete() is false.
  if (!has_header_) {
    at_ = bytes_.size();
    short_ = true;
  }
}

std::uint64_t Reader::u64() {
  if (bytes_.size() - at_ < 8) {
    short_ = true;
    at_ = bytes_.size();
    return 0;
  }
  const std::uint64_t value = get_u64(bytes_, at_);
  at_ += 8;
  return value;
}

double Reader::f64() { return std::bit_cast<double>(u64()); }

std::string Reader::text() {
  const std::uint64_t length = u64();
  // The length is compared with what remains rather than added to at_, so a huge length read from
  // the bytes cannot overflow.
  if (bytes_.size() - at_ < length) {
    short_ = true;
    at_ = bytes_.size();
    return {};
  }
  std::string value(bytes_.substr(at_, static_cast<std::size_t>(length)));
  at_ += static_cast<std::size_t>(length);
  return value;
}

std::optional<IoError> Reader::io_error() {
  const std::uint64_t os_code = u64();
  std::string message = text();
  std::string note = text();
  // All three fields are read first, so the reader has moved past the whole error even when the
  // error is refused.
  if (os_code > INT32_MAX) return std::nullopt;
  return IoError::received(static_cast<int>(os_code), std::move(message), std::move(note));
}

bool Reader::can_hold(std::uint64_t count, std::size_t bytes_each) const {
  // Divides instead of multiplying, so count * bytes_each cannot overflow: with 100 bytes left and
  // 8 bytes each, at most 12 items fit.
  return !short_ && count <= (bytes_.size() - at_) / bytes_each;
}

std::unexpected<IoError> Reader::malformed(std::string_view why) const { return malformed_bytes(what_, why); }

}  // namespace norvane::wire
