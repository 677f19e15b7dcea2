/*
 * Checks choose_mode against a table of argument lists. The rows expect MCP mode only when the
 * first argument is exactly "mcp", and read-write only in that mode, when any later argument
 * equals "--read-write".
 */
#include "main/mode.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quarvel {
namespace {

struct ModeRow {
  std::vector<std::string_view> args;
  bool mcp;
  bool read_write;
};

// Case changes, trailing spaces, a trailing "=", a flag placed before "mcp" or an empty first
// argument all fall back to the defaults.
TEST(ChooseMode, FirstArgumentPicksTheServerAndAnyFlagAllowsWrites) {
  const std::vector<ModeRow> rows = {
      {{}, false, false},
      {{"mcp"}, true, false},
      {{"mcp", "--read-write"}, true, true},
      {{"mcp", "other", "--read-write"}, true, true},
      {{"mcp", "--read-write", "mcp"}, true, true},
      {{"--read-write", "mcp"}, false, false},
      {{"MCP"}, false, false},
      {{"mcp "}, false, false},
      {{"--read-write"}, false, false},
      {{"mcp", "--Read-Write"}, true, false},
      {{"mcp", "--read-write="}, true, false},
      {{"", "mcp"}, false, false},
  };
  for (const ModeRow& row : rows) {
    const ProgramMode mode = choose_mode(row.args);
    EXPECT_EQ(mode.mcp, row.mcp) << ::testing::PrintToString(row.args);
    EXPECT_EQ(mode.read_write, row.read_write) << ::testing::PrintToString(row.args);
  }
}

}  // namespace
}  // namespace quarvel
