#include "seqio/input_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <vector>

namespace norvane::seqio {
namespace {

constexpr std::size_t kCompressedBufferSize = std::size_t{1} << 18;

bool starts_like_gzip(const File& file) {
  unsigned char magic[2];
  ssize_t n;
  do {
    n = ::pread(file.fd(), magic, sizeof magic, 0);
  } while (n < 0 && errno == EINTR);
  return n == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
}

}  // namespace

// Streams the members of a gzip file one after the other through ISA-L's inflate, checking each
// member's CRC and length as it ends.
class GzipDecoder {
 public:
  GzipDecoder() : input_(kCompressedBufferSize) { start_member(); }

  Result<std::size_t> read(File& file, std::span<char> out) {
    for (;;) {
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        // A member ended: the file ends here, or another member follows, starting as gzip does.
        while (state_.avail_in < 2 && !file_ended_) {
          auto more = fill(file);
          if (!more) return std::unexpected(more.error());
        }
        if (state_.avail_in == 0) return 0;
        if (state_.next_in[0] != 0x1F || (state_.avail_in > 1 && state_.next_in[1] != 0x8B))
          return std::unexpected(file.about(IoError::other("corrupt gzip data"), "reading"));
        start_member();
      }
      if (state_.avail_in == 0 && !file_ended_) {
        auto more = fill(file);
        if (!more) return std::unexpected(more.error());
      }
      state_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
      state_.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
      const std::uint32_t room = state_.avail_out;
      const std::uint32_t input_before = state_.avail_in;
      const int status = isal_inflate(&state_);
      if (status < 0) return std::unexpected(file.about(IoError::other("corrupt gzip data"), "reading"));
      const std::size_t produced = room - state_.avail_out;
      if (produced > 0) return produced;
      // Neither input taken nor output given, with input left: the data asks for something gzip
      // never holds (a preset dictionary, say).
      if (state_.avail_in == input_before && input_before != 0 && state_.block_state != ISAL_BLOCK_FINISH)
        return std::unexpected(file.about(IoError::other("corrupt gzip data"), "reading"));
      if (state_.block_state != ISAL_BLOCK_FINISH && state_.avail_in == 0 && file_ended_)
        return std::unexpected(file.about(IoError::other("truncated gzip data"), "reading"));
    }
  }

 private:
  void start_member() {
    std::uint8_t* next_in = state_.next_in;
    const std::uint32_t avail_in = state_.avail_in;
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_GZIP;
    state_.next_in = next_in;
    state_.avail_in = avail_in;
  }

  // Reads more compressed bytes after those not yet taken; false once the file has none left.
  Result<bool> fill(File& file) {
    if (state_.avail_in != 0) std::memmove(input_.data(), state_.next_in, state_.avail_in);
    const std::size_t kept = state_.avail_in;
    auto n = file.read(std::span(reinterpret_cast<char*>(input_.data()) + kept, input_.size() - kept));
    if (!n) return std::unexpected(n.error());
    state_.next_in = input_.data();
    state_.avail_in = static_cast<std::uint32_t>(kept + *n);
    if (*n == 0) file_ended_ = true;
    return *n != 0;
  }

  std::vector<std::uint8_t> input_;
  inflate_state state_{};
  bool file_ended_ = false;
};

InputFile::InputFile(File file) : file_(std::move(file)) {}
InputFile::InputFile(File file, std::unique_ptr<GzipDecoder> gzip) : file_(std::move(file)), gzip_(std::move(gzip)) {}
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

Result<InputFile> InputFile::open(const std::string& path, bool read_gzip) {
  auto file = File::open_regular_for_reading(path);
  if (!file) return std::unexpected(file.error());
  if (read_gzip && starts_like_gzip(*file)) return InputFile(std::move(*file), std::make_unique<GzipDecoder>());
  return InputFile(std::move(*file));
}

Result<std::size_t> InputFile::read(std::span<char> buffer) {
  return gzip_ ? gzip_->read(file_, buffer) : file_.read(buffer);
}

}  // namespace norvane::seqio
