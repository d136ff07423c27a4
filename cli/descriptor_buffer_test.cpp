/*
 * Checks the buffer through a std::ostream on real descriptors: files for what is written when, a
 * pipe for short writes, and a full device and an invalid descriptor for failures. The file is
 * read back after each step, so a test sees both bytes written too early and bytes held too long.
 * Inner scopes end the buffer's life before the final checks, as its destructor writes what is
 * left.
 */
#include "cli/descriptor_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr std::size_t kBuffer = 16;

// One step of a case: a piece written through the stream, or a flush when
// `piece` is empty; `on_file` is what the descriptor holds after it.
struct Step {
  std::string piece;
  std::string on_file;
};

constexpr const char* kFlush = "";

TEST(DescriptorBuffer, WritesWhatItGatheredBeforeAnythingAfterIt) {
  struct Case {
    const char* name;
    std::size_t buffer_size;
    std::vector<Step> steps;
    std::string after_destruction;
  };
  // The two sizes on either side of the limit: 16 bytes still fit an empty buffer, 17 never do.
  const std::string full(kBuffer, 'f');
  const std::string over(kBuffer + 1, 'o');
  const std::vector<Case> cases = {
      {"small pieces wait for the flush",
       kBuffer,
       {{"ab", ""}, {"cd", ""}, {kFlush, "abcd"}, {"e", "abcd"}},
       "abcde"},
      {"a piece that fills the buffer exactly is gathered",
       kBuffer,
       {{full, ""}, {kFlush, full}},
       full},
      {"a piece past the room left goes at once, after the gathered bytes",
       kBuffer,
       {{"ab", ""}, {over, "ab" + over}, {"c", "ab" + over}},
       "ab" + over + "c"},
      {"a piece past the room left that fits the buffer is gathered after it",
       kBuffer,
       {{"abc", ""}, {full.substr(2), "abc"}, {kFlush, "abc" + full.substr(2)}},
       "abc" + full.substr(2)},
      {"the room left is counted, not the buffer's size",
       kBuffer,
       {{"abc", ""}, {full.substr(3), ""}, {"d", "abc" + full.substr(3)}},
       "abc" + full.substr(3) + "d"},
      {"unbuffered: every piece at once",
       0,
       {{"ab", "ab"}, {"cd", "abcd"}, {kFlush, "abcd"}},
       "abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.file("out");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      DescriptorBuffer buffer(fd, c.buffer_size);
      std::ostream out(&buffer);
      for (const Step& step : c.steps) {
        SCOPED_TRACE(step.piece.empty() ? "(flush)" : step.piece);
        if (step.piece.empty()) {
          out.flush();
        } else {
          out << step.piece;
        }
        EXPECT_TRUE(out.good());
        EXPECT_EQ(read_file(path), step.on_file);
      }
    }
    // The buffer is gone by now but the descriptor is still open, so this covers bytes that no
    // flush had written.
    EXPECT_EQ(read_file(path), c.after_destruction);
    close(fd);
  }
}

TEST(DescriptorBuffer, CharactersOneByOnePastTheBufferKeepTheirOrder) {
  TempDir dir;
  std::string path = dir.file("out");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    DescriptorBuffer buffer(fd, kBuffer);
    std::ostream out(&buffer);
    // 53 characters: the 17th, 33rd and 49th each find the buffer full and push out 16 bytes, and
    // the last 5 wait for the destructor.
    for (int i = 0; i < 3 * static_cast<int>(kBuffer) + 5; ++i) {
      char c = static_cast<char>('a' + i % 26);
      out.put(c);
      expected.push_back(c);
    }
  }
  EXPECT_EQ(read_file(path), expected);
  close(fd);
}

// A pipe takes a large piece in several short writes while its reader
// drains it: every byte arrives, in order.
TEST(DescriptorBuffer, PieceLargerThanThePipeArrivesWhole) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string large(std::size_t{1} << 20, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) {
    // The pattern repeats every 251 bytes, which does not divide the 4096-byte block, so a lost or
    // swapped block would show.
    large[i] = static_cast<char>('a' + i % 251 % 26);
  }
  std::string received;
  // The reader needs its own thread: the write blocks once the pipe is full, and nothing else
  // would drain it.
  std::thread reader([&] {
    char block[4096];
    for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;) {
      received.append(block, static_cast<std::size_t>(got));
    }
  });
  bool good = false;
  {
    DescriptorBuffer buffer(ends[1], kBuffer);
    std::ostream out(&buffer);
    // The 5 bytes of "head\n" are still gathered when the large piece comes, so they must be
    // written before it.
    out << "head\n" << large;
    out.flush();
    good = out.good();
  }
  // Closed only after the buffer's destructor has run. The reader sees the end of the pipe once
  // this end closes; joining before that would wait forever.
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(good);
  EXPECT_EQ(received, "head\n" + large);
}

TEST(DescriptorBuffer, FailedWriteMakesTheStreamBadAndStopsTheOutput) {
  struct Case {
    const char* name;
    std::size_t buffer_size;
    bool bad_before_flush;
  };
  const Case cases[] = {
      {"buffered: found at the flush", kBuffer, false},
      {"unbuffered: found at the write", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every write to /dev/full fails for lack of space, while opening it succeeds.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    DescriptorBuffer buffer(full, c.buffer_size);
    std::ostream out(&buffer);
    out << "line\n";
    // The 5-byte line fits the 16-byte buffer, so the buffered stream has not yet tried to write
    // and is still good.
    EXPECT_EQ(out.bad(), c.bad_before_flush);
    out.flush();
    EXPECT_TRUE(out.bad());
    // The buffer reports every later write as failed, even one that would
    // fit, and to a stream that was cleared.
    out.clear();
    out << "more";
    out.flush();
    EXPECT_TRUE(out.bad());
    // The buffer outlives the descriptor here, but after a failure its destructor writes nothing.
    close(full);
  }
}

TEST(DescriptorBuffer, ClosedDescriptorIsAFailedWrite) {
  // Size 0 makes the single character reach the descriptor at once, so the failure shows without a
  // flush.
  DescriptorBuffer buffer(-1, 0);
  std::ostream out(&buffer);
  out << "x";
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace tilv::testing
