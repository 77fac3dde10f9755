/*
 * Implements the gzip member inflater on zlib: State owns a z_stream and ends it when destroyed,
 * the constructor opens it for gzip framing only, restart resets it for the next member, and
 * inflate runs one step and turns zlib's status into the Step flags.
 */
#include <zlib.h>
#include <algorithm>
#include <climits>
#include <new>
#include <string>

#include "common/fatal_error.hpp"
#include "seqio/gzip_inflate.hpp"

namespace norvane::seqio {

struct GzipMemberInflater::State {
  z_stream stream{};
  ~State() { inflateEnd(&stream); }
};

GzipMemberInflater::GzipMemberInflater() : state_(std::make_unique<State>()) {
  // 16 + 15: a gzip wrapper only (no zlib or raw stream), the largest window.
  const int status = inflateInit2(&state_->stream, 16 + MAX_WBITS);
  // Running out of memory surfaces as std::bad_alloc, as the header promises; any other refusal
  // stops the program.
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status != Z_OK) fatal("zlib refused to start inflating (status " + std::to_string(status) + ")");
}

GzipMemberInflater::~GzipMemberInflater() = default;

// Resetting keeps the stream's allocated state while forgetting the member that has finished.
void GzipMemberInflater::restart() { inflateReset(&state_->stream); }

GzipMemberInflater::Step GzipMemberInflater::inflate(std::span<const std::uint8_t> in, std::span<char> out) {
  z_stream& stream = state_->stream;
  stream.next_in = const_cast<Bytef*>(in.data());  // never written through
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  // Both counts are clamped to uInt's range; the caller passes whatever was not taken again.
  stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
  const uInt input_before = stream.avail_in, room = stream.avail_out;
  const int status = ::inflate(&stream, Z_NO_FLUSH);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  // Z_BUF_ERROR only says that no progress was possible: the caller sees that from the counts.
  return {.taken = input_before - stream.avail_in,
          .produced = room - stream.avail_out,
          .member_ended = status == Z_STREAM_END,
          .corrupt = status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR};
}

std::string_view GzipMemberInflater::library() { return "zlib"; }

}  // namespace norvane::seqio
