#include "seqio/input_file.hpp"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "seqio/gzip_inflate.hpp"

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

// Streams the members of a gzip file one after the other, each checked (CRC and length) as it ends;
// after a member only the end of the file or another member, starting as gzip does, may follow.
class GzipInflater {
 public:
  GzipInflater() : input_(kCompressedBufferSize) {}

  Result<std::size_t> read(File& file, std::span<char> out) {
    for (;;) {
      if (member_ended_) {
        while (pending_ < 2 && !file_ended_) {
          auto filled = fill(file);
          if (!filled) return std::unexpected(filled.error());
        }
        if (pending_ == 0) return 0;
        const std::uint8_t* next = input_.data() + next_;
        if (next[0] != 0x1F || (pending_ > 1 && next[1] != 0x8B)) return corrupt(file);
        member_.restart();
        member_ended_ = false;
      }
      if (pending_ == 0 && !file_ended_) {
        auto filled = fill(file);
        if (!filled) return std::unexpected(filled.error());
      }
      const auto step = member_.inflate(std::span(input_.data() + next_, pending_), out);
      if (step.corrupt) return corrupt(file);
      next_ += step.taken;
      pending_ -= step.taken;
      member_ended_ = step.member_ended;
      if (step.produced > 0) return step.produced;
      if (member_ended_) continue;
      // Neither input taken nor output given, with input left: the data asks for something gzip
      // never holds (a preset dictionary, say).
      if (step.taken == 0 && pending_ != 0) return corrupt(file);
      if (pending_ == 0 && file_ended_)
        return std::unexpected(file.about(IoError::other("truncated gzip data"), "reading"));
    }
  }

 private:
  static std::unexpected<IoError> corrupt(const File& file) {
    return std::unexpected(file.about(IoError::other("corrupt gzip data"), "reading"));
  }

  // Reads more compressed bytes after those not yet taken, which move to the front.
  Result<void> fill(File& file) {
    if (pending_ != 0) std::memmove(input_.data(), input_.data() + next_, pending_);
    next_ = 0;
    auto n = file.read(std::span(reinterpret_cast<char*>(input_.data()) + pending_, input_.size() - pending_));
    if (!n) return std::unexpected(n.error());
    pending_ += *n;
    if (*n == 0) file_ended_ = true;
    return {};
  }

  std::vector<std::uint8_t> input_;
  std::size_t next_ = 0;     // the first byte of input_ not yet taken
  std::size_t pending_ = 0;  // bytes from there on not yet taken
  bool file_ended_ = false;
  GzipMemberInflater member_;
  bool member_ended_ = false;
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
