#include "seqio/input_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

// Streams the members of a gzip file one after the other through ISA-L's inflate, checking each
// member's CRC and length as it ends.
class GzipInflater {
 public:
  GzipInflater() : input_(kCompressedBufferSize) { start_member(); }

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

}  // namespace

// Decompresses a gzip file ahead of its reader, on a thread of its own, into a few chunks that the
// reader then copies out: inflating the next chunk overlaps with parsing the last, so reading a
// compressed genome takes about as long as reading it plain. Errors arrive in order, after the
// text before them. Without a thread (the system refused one) it inflates on the reader's thread.
class GzipDecoder {
 public:
  explicit GzipDecoder(File file) : file_(std::move(file)) {
    try {
      producer_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      // Inflate on the reader's thread instead.
    }
  }
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder() {
    if (!producer_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    producer_.join();
  }

  const File& file() const { return file_; }

  Result<std::size_t> read(std::span<char> out) {
    if (!producer_.joinable()) return inflater_.read(file_, out);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
    if (ready_.empty()) {
      if (error_) return std::unexpected(*error_);
      return 0;
    }
    Chunk& chunk = ready_.front();
    const std::size_t n = std::min(out.size(), chunk.size - chunk.taken);
    std::memcpy(out.data(), chunk.bytes.data() + chunk.taken, n);
    chunk.taken += n;
    if (chunk.taken == chunk.size) {
      spare_.push_back(std::move(chunk.bytes));
      ready_.pop_front();
      lock.unlock();
      changed_.notify_all();
    }
    return n;
  }

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  static constexpr std::size_t kChunks = 3;  // one being read, one ready, one being filled

  struct Chunk {
    std::vector<char> bytes;
    std::size_t size = 0;   // bytes of text in it
    std::size_t taken = 0;  // bytes the reader has copied out
  };

  void produce() {
    std::size_t chunks_made = 0;
    for (;;) {
      std::vector<char> bytes;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !spare_.empty() || chunks_made < kChunks; });
        if (stopping_) return;
        if (!spare_.empty()) {
          bytes = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      if (bytes.empty()) {
        bytes.resize(kChunkBytes);
        ++chunks_made;
      }
      // Fill the chunk: the end of the text or an error ends the stream after it.
      std::size_t size = 0;
      std::optional<IoError> error;
      bool at_end = false;
      while (size < bytes.size()) {
        auto n = inflater_.read(file_, std::span(bytes.data() + size, bytes.size() - size));
        if (!n) {
          error = std::move(n.error());
          break;
        }
        if (*n == 0) {
          at_end = true;
          break;
        }
        size += *n;
      }
      {
        std::lock_guard lock(mutex_);
        if (size > 0) ready_.push_back(Chunk{std::move(bytes), size, 0});
        if (error || at_end) {
          error_ = std::move(error);
          ended_ = true;
        }
      }
      changed_.notify_all();
      if (error_ || ended_) return;  // only this thread writes them
    }
  }

  File file_;
  GzipInflater inflater_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a chunk was made ready or given back, or the stream ended
  std::deque<Chunk> ready_;          // guarded by mutex_, as everything below
  std::vector<std::vector<char>> spare_;
  bool ended_ = false;
  std::optional<IoError> error_;
  bool stopping_ = false;
  std::thread producer_;  // last: it starts once every member above exists
};

InputFile::InputFile(File file) : file_(std::move(file)) {}
InputFile::InputFile(std::unique_ptr<GzipDecoder> gzip) : gzip_(std::move(gzip)) {}
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile& InputFile::operator=(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

Result<InputFile> InputFile::open(const std::string& path, bool read_gzip) {
  auto file = File::open_regular_for_reading(path);
  if (!file) return std::unexpected(file.error());
  if (read_gzip && starts_like_gzip(*file)) return InputFile(std::make_unique<GzipDecoder>(std::move(*file)));
  return InputFile(std::move(*file));
}

Result<std::size_t> InputFile::read(std::span<char> buffer) { return gzip_ ? gzip_->read(buffer) : file_.read(buffer); }

const File& InputFile::source() const { return gzip_ ? gzip_->file() : file_; }

}  // namespace norvane::seqio
