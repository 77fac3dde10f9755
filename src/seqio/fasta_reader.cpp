/*
 * Splits an input file into FASTA records through one reusable buffer: fill refills it,
 * append_line copies out one line, read_trimmed_line checks and trims that line in place, and next
 * groups lines into records. A header line met while finishing one record waits in pending_header_
 * and opens the record of the next call.
 */
#include "seqio/fasta_reader.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "seqio/text.hpp"

namespace norvane::seqio {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

MultiFastaReader::MultiFastaReader(InputFile file, std::size_t buffer_size)
    : file_(std::move(file)),
      buffer_(new char[std::max(buffer_size, kByteOrderMark.size())]),
      buffer_size_(std::max(buffer_size, kByteOrderMark.size())) {}

Result<bool> MultiFastaReader::fill() {
  if (at_file_end_) return false;
  // Only called once begin_ has reached end_, so resetting both loses no unread bytes.
  begin_ = 0;
  end_ = 0;
  auto n = file_.read(std::span(buffer_.get(), buffer_size_));
  if (!n) return std::unexpected(n.error());
  if (*n == 0) {
    at_file_end_ = true;
    return false;
  }
  end_ = *n;
  return true;
}

Result<bool> MultiFastaReader::append_line(std::string& out) {
  if (at_file_start_) {
    at_file_start_ = false;
    // Gather enough bytes to recognise a byte-order mark, even from short reads.
    while (end_ - begin_ < kByteOrderMark.size() && !at_file_end_) {
      // Each read appends after the bytes already held, since a short read may deliver the mark in
      // pieces.
      auto n = file_.read(std::span(buffer_.get() + end_, buffer_size_ - end_));
      if (!n) return std::unexpected(n.error());
      if (*n == 0) at_file_end_ = true;
      end_ += *n;
    }
    if (std::string_view(buffer_.get() + begin_, end_ - begin_).starts_with(kByteOrderMark))
      begin_ += kByteOrderMark.size();
  }
  bool appended = false;
  for (;;) {
    if (begin_ == end_) {
      auto more = fill();
      if (!more) return std::unexpected(more.error());
      if (!*more) return appended;
    }
    const char* start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    // A line longer than what the buffer holds is copied piece by piece across refills, until its
    // line feed or the end of the file.
    if (const void* newline = std::memchr(start, '\n', available)) {
      const std::size_t length = static_cast<const char*>(newline) - start + 1;
      out.append(start, length);
      begin_ += length;
      return true;
    }
    out.append(start, available);
    begin_ = end_;
    appended = true;
  }
}

Result<bool> MultiFastaReader::read_trimmed_line(std::string& out, std::size_t mark) {
  auto got = append_line(out);
  if (!got || !*got) return got;
  std::string_view line(out.data() + mark, out.size() - mark);
  // Only the newly appended tail is checked; on failure it is cut off, so `out` keeps what it held
  // before the call.
  if (!is_valid_utf8(line)) {
    out.resize(mark);
    return std::unexpected(file_.about(IoError::invalid_utf8(), "reading"));
  }
  const std::string_view trimmed = trim_white_space(line);
  const std::size_t lead = static_cast<std::size_t>(trimmed.data() - line.data());
  // Example: with mark 0 and the line "  ACGT\n", trimmed is ACGT and lead is 2, so out first
  // becomes "  ACGT" and then loses its first two bytes.
  out.resize(mark + lead + trimmed.size());
  if (lead != 0) out.erase(mark, lead);
  return true;
}

Result<bool> MultiFastaReader::next(FastaRecord& record) {
  record.header.clear();
  record.sequence.clear();
  std::string& sequence = record.sequence;

  // The first line of the record: the header read by the previous call, or the next non-blank line.
  if (has_pending_header_) {
    record.header.swap(pending_header_);
    has_pending_header_ = false;
  } else {
    for (;;) {
      // The record's sequence string holds the first line while it is examined.
      auto got = read_trimmed_line(sequence, 0);
      if (!got) return std::unexpected(got.error());
      if (!*got) return false;
      if (sequence.empty()) continue;
      if (sequence.front() == '>') {
        record.header.assign(sequence, 1);
        sequence.clear();
      }
      // A first line without '>' is sequence text of a record with an empty header.
      break;
    }
  }

  for (;;) {
    const std::size_t mark = sequence.size();
    auto got = read_trimmed_line(sequence, mark);
    if (!got) return std::unexpected(got.error());
    if (!*got) break;
    if (sequence.size() == mark) continue;  // blank line
    if (sequence[mark] == '>') {
      pending_header_.assign(sequence, mark + 1);
      has_pending_header_ = true;
      sequence.resize(mark);
      break;
    }
  }
  // Also reached at the end of the file, so a last header with no lines after it still yields a
  // record.
  return true;
}

}  // namespace norvane::seqio
