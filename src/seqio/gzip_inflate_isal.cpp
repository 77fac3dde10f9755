/*
 * Implements the gzip member inflater on ISA-L: State holds one inflate_state, restart
 * reinitialises it for gzip framing, and each inflate call points it at the given spans and
 * reports how many bytes were consumed and produced.
 */
#include <isa-l/igzip_lib.h>
#include <algorithm>

#include "seqio/gzip_inflate.hpp"

namespace norvane::seqio {

struct GzipMemberInflater::State {
  inflate_state stream{};
};

GzipMemberInflater::GzipMemberInflater() : state_(std::make_unique<State>()) { restart(); }
GzipMemberInflater::~GzipMemberInflater() = default;

void GzipMemberInflater::restart() {
  isal_inflate_init(&state_->stream);
  state_->stream.crc_flag = ISAL_GZIP;  // the gzip header and trailer, CRC and length checked
}

GzipMemberInflater::Step GzipMemberInflater::inflate(std::span<const std::uint8_t> in, std::span<char> out) {
  inflate_state& stream = state_->stream;
  stream.next_in = const_cast<std::uint8_t*>(in.data());  // never written through
  // The library counts in 32 bits; the clamp only shortens a step, because the caller passes the
  // untaken rest again.
  stream.avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(in.size(), UINT32_MAX));
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
  const std::uint32_t input_before = stream.avail_in, room = stream.avail_out;
  const int status = isal_inflate(&stream);
  return {.taken = input_before - stream.avail_in,
          .produced = room - stream.avail_out,
          .member_ended = status >= 0 && stream.block_state == ISAL_BLOCK_FINISH,
          .corrupt = status < 0};
}

std::string_view GzipMemberInflater::library() { return "ISA-L"; }

}  // namespace norvane::seqio
