#include "console/terminal.hpp"

#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "common/fatal_error.hpp"

namespace norvane::console {
namespace {

// One lock per standard descriptor keeps whole texts together when threads write at once.
//
// A fork copies the locks as they are, but not the threads holding them: a child forked while a
// worker of a running call wrote a line would wait forever on its first line of its own. So fork
// waits until no line is being written, and the child starts with every lock free.
class DescriptorLocks {
 public:
  static DescriptorLocks& instance() {
    static DescriptorLocks* locks = new DescriptorLocks();  // never destroyed: threads may outlive statics
    return *locks;
  }

  std::mutex& of(int fd) { return fd >= 0 && fd < 3 ? standard_[static_cast<std::size_t>(fd)] : other_; }

 private:
  DescriptorLocks() {
    pthread_atfork([] { instance().lock_all(); }, [] { instance().unlock_all(); }, [] { instance().unlock_all(); });
  }
  void lock_all() {
    for (std::mutex& lock : standard_) lock.lock();
    other_.lock();
  }
  void unlock_all() {
    other_.unlock();
    for (std::mutex& lock : standard_) lock.unlock();
  }

  std::array<std::mutex, 3> standard_;
  std::mutex other_;
};

// Made as the library loads, before any thread can take one of the locks. Made on first use, its
// fork handlers could be registered by a thread while another thread forks: glibc runs no handler
// registered during a fork's prepare handlers for that fork, so the child would keep a lock that a
// parent thread held, and hang on its first line.
[[maybe_unused]] const DescriptorLocks& g_locks_made_at_load = DescriptorLocks::instance();

std::mutex& descriptor_lock(int fd) { return DescriptorLocks::instance().of(fd); }

// Length of the escape sequence at the start of the text (which starts with ESC), 1 when the ESC
// does not begin a complete sequence.
std::size_t escape_length(std::string_view text) {
  if (text.size() < 2) return 1;
  if (text[1] == '[') {
    // Control sequence: parameter and intermediate bytes, then one final byte 0x40..0x7E.
    for (std::size_t i = 2; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x40 && c <= 0x7E) return i + 1;
      if (c < 0x20 || c > 0x3F) return 1;
    }
    return 1;
  }
  return 2;  // a two-byte escape such as ESC 7
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

Decoded decode(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  auto continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  if (b0 < 0x80) return {b0, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF && continuation(1))
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (text[1] & 0x3F)), 2};
  if (b0 >= 0xE0 && b0 <= 0xEF && continuation(1) && continuation(2))
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((text[1] & 0x3F) << 6) | (text[2] & 0x3F)), 3};
  if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(1) && continuation(2) && continuation(3))
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((text[1] & 0x3F) << 12) | ((text[2] & 0x3F) << 6) |
                                  (text[3] & 0x3F)),
            4};
  return {0xFFFD, 1};
}

struct Range {
  char32_t first;
  char32_t last;
};

// Combining marks and zero-width characters that print nothing on their own.
constexpr std::array<Range, 8> kZeroWidth = {{
    {0x0300, 0x036F},
    {0x0483, 0x0489},
    {0x0591, 0x05BD},
    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},
    {0x200B, 0x200F},
    {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F},
}};

// Characters that take two columns: East Asian wide and full-width forms, and emoji.
constexpr std::array<Range, 12> kDoubleWidth = {{
    {0x1100, 0x115F},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x3FFFD},
}};

bool in_ranges(char32_t c, const auto& ranges) {
  for (const Range& range : ranges)
    if (c >= range.first && c <= range.last) return true;
  return false;
}

std::size_t columns_of(char32_t c) {
  if (c < 0x300) return 1;
  if (in_ranges(c, kZeroWidth)) return 0;
  if (in_ranges(c, kDoubleWidth)) return 2;
  return 1;
}

}  // namespace

Result<void> write_to_descriptor(int fd, std::string_view text) {
  std::lock_guard lock(descriptor_lock(fd));
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EBADF) return {};  // a closed standard descriptor swallows output silently
      return os_error(errno);
    }
    if (n == 0) return std::unexpected(IoError::write_zero());
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void print_stdout(std::string_view text) {
  if (auto written = write_to_descriptor(STDOUT_FILENO, text); !written)
    fatal("failed printing to stdout: " + written.error().message());
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<std::size_t> terminal_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      const std::size_t n = escape_length(text.substr(i));
      if (n > 1) {
        i += n;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++width;
      ++i;
      continue;
    }
    const Decoded decoded = decode(text.substr(i));
    width += columns_of(decoded.code_point);
    i += decoded.length;
  }
  return width;
}

std::string fit_to_width(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  std::size_t cut = 0;  // one past the last character kept
  std::size_t first_escape = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      const std::size_t n = escape_length(text.substr(i));
      if (n > 1) {
        first_escape = std::min(first_escape, i);
        i += n;
        continue;
      }
    }
    const Decoded decoded = static_cast<unsigned char>(text[i]) < 0x80 ? Decoded{static_cast<unsigned char>(text[i]), 1}
                                                                       : decode(text.substr(i));
    const std::size_t columns = decoded.code_point < 0x80 ? 1 : columns_of(decoded.code_point);
    if (used + columns > width) break;
    used += columns;
    i += decoded.length;
    cut = i;
  }
  if (i == text.size()) return std::string(text);
  // The reset that closed a style may be among the dropped bytes: end the line with one of our own.
  std::string out(text.substr(0, cut));
  if (first_escape < cut) out += "\x1b[0m";
  return out;
}

}  // namespace norvane::console
