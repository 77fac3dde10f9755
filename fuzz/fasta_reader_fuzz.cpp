// Differential fuzz target for the FASTA reader: every input is read with a small, varying buffer and
// compared with a plain line-by-line model of the reading rules that decodes code points itself.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "seqio/fasta_reader.hpp"

namespace {

using norvane::seqio::FastaRecord;

// What one read produced: the records in order, and whether it stopped on invalid UTF-8; the fuzz
// target requires the model and the reader to agree on both.
struct Outcome {
  std::vector<FastaRecord> records;
  bool failed = false;
};

// Decodes one line into code points; nothing when the bytes are not valid UTF-8.
std::optional<std::vector<char32_t>> decode(const std::string& bytes) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // Sequence length from the lead byte: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; a stray continuation byte or 11111xxx gives 0 and fails, as does a sequence
    // cut off by the end of the line.
    int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return std::nullopt;
    // The mask keeps only the lead byte's payload bits; for length 2, 0x7F >> 2 is 0x1F, five
    // bits, and for length 4 it is 0x07, three bits.
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (int j = 1; j < length; ++j) {
      const auto c = static_cast<unsigned char>(bytes[i + j]);
      if ((c & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
    // U+10FFFF, and the surrogate range.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

// The code points the model trims from both ends of each line, including the newline that each
// line keeps.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Re-encodes cps[begin, end) as UTF-8; every value came out of decode, so the four branches cover
// them all.
std::string encode(const std::vector<char32_t>& cps, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = cps[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

Outcome model(std::string text) {
  // A byte order mark is dropped only at the very start of the input, never on a later line.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  Outcome outcome;
  std::optional<FastaRecord> open;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t newline = text.find('\n', pos);
    // A final line without a newline still counts; the line passed to decode includes its newline.
    std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    const auto cps = decode(text.substr(pos, end - pos));
    pos = end;
    if (!cps) {
      outcome.failed = true;  // the record being built is lost with the error
      return outcome;
    }
    std::size_t b = 0, e = cps->size();
    while (b < e && is_white_space((*cps)[b])) ++b;
    while (e > b && is_white_space((*cps)[e - 1])) --e;
    // Blank and all-white-space lines are skipped and do not close the open record.
    if (b == e) continue;
    if ((*cps)[b] == U'>') {
      if (open) outcome.records.push_back(*open);
      // Only the end of the header is trimmed after the '>', so "> a" keeps the header " a".
      open = FastaRecord{encode(*cps, b + 1, e), ""};
    } else {
      // Sequence lines before any header start a record with an empty header.
      if (!open) open = FastaRecord{};
      open->sequence += encode(*cps, b, e);
    }
  }
  if (open) outcome.records.push_back(*open);
  return outcome;
}

Outcome read_with_reader(const std::uint8_t* data, std::size_t size, std::size_t buffer_size) {
  int fd = memfd_create("fuzz", MFD_CLOEXEC);
  // Setup failures abort, so a broken harness crashes instead of passing silently.
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) abort();
  norvane::seqio::MultiFastaReader reader(norvane::File::adopt(fd), buffer_size);
  Outcome outcome;
  FastaRecord record;
  for (;;) {
    auto got = reader.next(record);
    if (!got) {
      // The model fails only on invalid UTF-8, so any other error is a mismatch.
      if (got.error().message() != "stream did not contain valid UTF-8") abort();
      outcome.failed = true;
      return outcome;
    }
    if (!*got) return outcome;
    outcome.records.push_back(record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the buffer size, so lines cross refills at every possible place.
  const std::size_t buffer_size = 1 + data[0] % 16;
  ++data;
  --size;
  const Outcome expected = model(std::string(reinterpret_cast<const char*>(data), size));
  const Outcome actual = read_with_reader(data, size, buffer_size);
  if (actual.failed != expected.failed || actual.records != expected.records) abort();
  return 0;
}
