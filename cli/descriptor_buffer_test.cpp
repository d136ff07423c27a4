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

// Each piece reaches the descriptor as it is handed over, before anything
// after it: pieces of every size, characters one by one, flushes between.
TEST(DescriptorBuffer, EveryPieceIsOnTheDescriptorAsItComes) {
  TempDir dir;
  std::string path = dir.file("out");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    for (const std::string& piece :
         {std::string("ab"), std::string(), std::string(9000, 'x'), std::string("c")}) {
      if (piece.empty()) {
        out.flush();
      } else {
        out << piece;
      }
      expected += piece;
      EXPECT_TRUE(out.good());
      EXPECT_EQ(read_file(path), expected);
    }
    for (int i = 0; i < 40; ++i) {
      char c = static_cast<char>('a' + i % 26);
      out.put(c);
      expected.push_back(c);
      EXPECT_EQ(read_file(path), expected);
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
    large[i] = static_cast<char>('a' + i % 251 % 26);
  }
  std::string received;
  std::thread reader([&] {
    char block[4096];
    for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;) {
      received.append(block, static_cast<std::size_t>(got));
    }
  });
  bool good = false;
  {
    DescriptorBuffer buffer(ends[1]);
    std::ostream out(&buffer);
    out << "head\n" << large;
    out.flush();
    good = out.good();
  }
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(good);
  EXPECT_EQ(received, "head\n" + large);
}

TEST(DescriptorBuffer, FailedWriteMakesTheStreamBadAndStopsTheOutput) {
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  DescriptorBuffer buffer(full);
  std::ostream out(&buffer);
  out << "line\n";
  EXPECT_TRUE(out.bad());
  // The buffer reports every later write and flush as failed, also to a
  // stream that was cleared.
  for (bool flush : {false, true}) {
    out.clear();
    if (flush) {
      out.flush();
    } else {
      out << "more";
    }
    EXPECT_TRUE(out.bad());
  }
  close(full);
}

TEST(DescriptorBuffer, ClosedDescriptorIsAFailedWrite) {
  DescriptorBuffer buffer(-1);
  std::ostream out(&buffer);
  out << "x";
  EXPECT_TRUE(out.bad());
}

}  // namespace
}  // namespace tilv::testing
