// The save's promises to its caller beyond the bytes of the file.

#include <gtest/gtest.h>

#include <thread>

#include "store/paths.h"
#include "store/tree_file.h"
#include "tests/support.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

using testing::TempDir;

TEST(Save, RunsTheCallersWorkOnceOnItsOwnThread) {
  TempDir dir;
  const NodeList nodes = {{"2", "b"}, {"1", "a"}};
  const std::vector<std::size_t> order = sorted_order(nodes);
  for (int round = 0; round < 2; ++round) {  // a new file, then the same bytes again
    SCOPED_TRACE(round);
    int calls = 0;
    std::thread::id caller;
    ASSERT_TRUE(save_normalized_file(dir.file("t.json"), "t", nodes, order, {}, [&] {
      ++calls;
      caller = std::this_thread::get_id();
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(caller, std::this_thread::get_id());
  }
  EXPECT_EQ(testing::read_file(dir.file("t.json")), testing::tree_json("t", "1 a\n2 b"));
}

TEST(Save, FailingSaveCallsTheWorkAtMostOnce) {
  TempDir dir;
  int calls = 0;
  EXPECT_FALSE(save_normalized_file(dir.file("falta/t.json"), "t", {}, {}, {}, [&] { ++calls; }));
  EXPECT_LE(calls, 1);
}

TEST(Save, NewFileNamesAreTheirTreeFilesAlone) {
  EXPECT_EQ(temp_file_name("notas.json", 4242, 17), ".notas.json.4242-17.tmp");
  EXPECT_TRUE(is_temp_file_name_of(".notas.json.4242-17.tmp", "notas.json"));
  EXPECT_FALSE(is_temp_file_name_of(".notas.json.4242-17.tmp", "notas"));
  EXPECT_FALSE(is_temp_file_name_of(".notas.json.4242-17.tmp", "otas.json"));
  // A long name is cut, and the cut name is then no other file's form.
  const std::string prefix(200, 'n');
  const std::string long_name = prefix + std::string(50, 'x') + ".json";
  const std::string cut = temp_file_name(long_name, 4294967295UL, 999999999UL);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_FALSE(is_temp_file_name_of(cut, prefix));
  EXPECT_FALSE(is_temp_file_name_of(cut, long_name));
}

}  // namespace
}  // namespace tilv
