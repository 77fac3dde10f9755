// One gzip member inflated by the library the build chose (NORVANE_GZIP): ISA-L
// (gzip_inflate_isal.cpp), 2 to 2.7 times faster, or zlib (gzip_inflate_zlib.cpp), found on nearly
// every system. The reading around it (buffers, member boundaries, the errors) is input_file.cpp's,
// the same for both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace norvane::seqio {

class GzipMemberInflater {
 public:
  GzipMemberInflater();  // throws std::bad_alloc when the library finds no memory for its state
  ~GzipMemberInflater();
  GzipMemberInflater(const GzipMemberInflater&) = delete;
  GzipMemberInflater& operator=(const GzipMemberInflater&) = delete;

  struct Step {
    std::size_t taken = 0;      // bytes of `in` consumed; the caller passes the rest again
    std::size_t produced = 0;   // bytes of text written to `out`
    bool member_ended = false;  // the member's trailer was read and its CRC and length match
    bool corrupt = false;       // the data breaks the format or fails its checks
  };

  // Inflates what it can of `in` into `out`, header and trailer included.
  Step inflate(std::span<const std::uint8_t> in, std::span<char> out);
  // Starts over for the next member.
  void restart();

  // The library's name, for benchmarks and build reports.
  static std::string_view library();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace norvane::seqio
