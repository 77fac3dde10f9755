// What every subsystem shares: paths as people see them, errors that say which file failed, and
// files that never block on opening nor lose their contents before both outputs exist.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/file.hpp"
#include "common/io_error.hpp"
#include "common/quoted_path.hpp"
#include "seqio/fasta_reader.hpp"
#include "support/test_support.hpp"

namespace norvane {
namespace {

namespace fs = std::filesystem;

TEST(QuotedPath, EscapesLikeADebugString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dir/a.fa", "\"dir/a.fa\""},
      {"say \"hi\".fa", "\"say \\\"hi\\\".fa\""},
      {"back\\slash.fa", "\"back\\\\slash.fa\""},
      {"tab\tcr\rlf\nnul", std::string("\"tab\\tcr\\rlf\\nnul\"")},
      {std::string("nul\0.fa", 7), "\"nul\\0.fa\""},
      {"bell\x07.fa", "\"bell\\u{7}.fa\""},
      {"del\x7F.fa", "\"del\\u{7f}.fa\""},
      {"caf\xC3\xA9 \xE2\x82\xAC.fa", "\"caf\xC3\xA9 \xE2\x82\xAC.fa\""},
      {"c1\xC2\x85.fa", "\"c1\\u{85}.fa\""},
      {"bom\xEF\xBB\xBF.fa", "\"bom\\u{feff}.fa\""},
      {"bad\xFF\xC3.fa", "\"bad\\xFF\\xC3.fa\""},
      {"surrogate\xED\xA0\x80", "\"surrogate\\xED\\xA0\\x80\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(quoted_path(path), quoted) << quoted;
}

TEST(IoErrorNote, NamesTheActionAndThePathOnceInnermostFirst) {
  IoError error = IoError::from_os(2).about("reading", "dir/a\"b.fa").about("listing", "dir");
  EXPECT_EQ(error.message(), "No such file or directory (os error 2)");  // the message never names a file
  EXPECT_EQ(error.note(), "while reading \"dir/a\\\"b.fa\"");
  EXPECT_EQ(IoError::invalid_utf8().note(), "");
}

TEST(FileErrors, NameThePathTheyArose) {
  testing::ScratchDir dir;
  const std::string missing = (dir.path() / "missing.fa").string();
  auto opened = File::open_regular_for_reading(missing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(opened.error().note(), "while opening " + quoted_path(missing));

  const std::string folder_output = (dir.path() / "no-such-folder" / "out.txt").string();
  bool made = false;
  auto created = File::open_for_writing(folder_output, made);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().note(), "while creating " + quoted_path(folder_output));

  // Invalid text is reported by the reader, which knows its file.
  const std::string bad = dir.write("bad.fa", ">a\n\xFF\n");
  auto file = File::open_regular_for_reading(bad);
  ASSERT_TRUE(file);
  seqio::MultiFastaReader reader(std::move(*file));
  seqio::FastaRecord record;
  auto got = reader.next(record);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(got.error().note(), "while reading " + quoted_path(bad));
}

// Anything but a regular file is refused without blocking: opening a FIFO for reading would wait
// for a writer forever, and a device may never end.
TEST(OpenRegularForReading, RefusesWhatIsNotARegularFile) {
  testing::ScratchDir dir;
  const std::string fifo = (dir.path() / "pipe.fa").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = (dir.path() / "socket.fa").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string link_to_fifo = (dir.path() / "link.fa").string();
  fs::create_symlink(fifo, link_to_fifo);
  const std::string regular = dir.write("plain.fa", ">a\nACGT\n");

  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {Case{fifo, "not a regular file"}, Case{socket_path, "not a regular file"},
                        Case{"/dev/zero", "not a regular file"}, Case{link_to_fifo, "not a regular file"},
                        Case{dir.path().string(), "Is a directory (os error 21)"}}) {
    auto file = File::open_regular_for_reading(c.path);
    ASSERT_FALSE(file) << c.path;
    EXPECT_EQ(file.error().message(), c.message) << c.path;
    EXPECT_EQ(file.error().note(), "while opening " + quoted_path(c.path));
  }
  ::close(listener);

  // A regular file opens for ordinary blocking reads.
  auto file = File::open_regular_for_reading(regular);
  ASSERT_TRUE(file);
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);
  char buffer[16];
  auto read = file->read(buffer);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(buffer, *read), ">a\nACGT\n");
}

TEST(OpenForWriting, KeepsTheContentsUntilTruncatedAndTellsWhetherItCreated) {
  testing::ScratchDir dir;
  const std::string existing = dir.write("old.txt", "precious");
  bool created = true;
  auto file = File::open_for_writing(existing, created);
  ASSERT_TRUE(file);
  EXPECT_FALSE(created);
  EXPECT_EQ(testing::read_file(existing), "precious");
  ASSERT_TRUE(file->truncate());
  EXPECT_EQ(testing::read_file(existing), "");

  const std::string fresh = (dir.path() / "new.txt").string();
  auto made = File::open_for_writing(fresh, created);
  ASSERT_TRUE(made);
  EXPECT_TRUE(created);

  // A dangling symbolic link is followed: its target is created, as a plain open would.
  const std::string target = (dir.path() / "target.txt").string();
  const std::string link = (dir.path() / "link.txt").string();
  fs::create_symlink(target, link);
  auto through_link = File::open_for_writing(link, created);
  ASSERT_TRUE(through_link);
  EXPECT_TRUE(created);
  EXPECT_TRUE(fs::is_regular_file(target));

  // A device is opened and left alone by truncate.
  auto device = File::open_for_writing("/dev/null", created);
  ASSERT_TRUE(device);
  EXPECT_FALSE(created);
  EXPECT_TRUE(device->truncate());
}

}  // namespace
}  // namespace norvane
