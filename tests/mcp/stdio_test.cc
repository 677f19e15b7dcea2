// The MCP process at the edges of its channels: a client that has gone, and
// stray writes to descriptor 1 by the process or its children.
#include <gtest/gtest.h>

#include <string>

#include "binary_run.h"

namespace quarvel::testing {
namespace {

constexpr const char* kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                              "\n";

TEST(McpStdio, ClosedOutputEndsWithStatus101AndNamesStandardOutput) {
  TempHome home;
  RunOptions options;
  options.input = kPing;
  options.close_output = true;
  const RunResult run = run_binary(home, options);
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "failed printing to stdout: Broken pipe (os error 32)\n");
}

TEST(McpStdio, ClosedOutputWithoutRepliesStillEndsNormally) {
  // Nothing is ever written, so nothing fails: blank lines and notifications.
  TempHome home;
  RunOptions options;
  options.input =
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  options.close_output = true;
  const RunResult run = run_binary(home, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(McpStdio, ManyRepliesArriveWholeAndInOrder) {
  TempHome home;
  RunOptions options;
  std::string expected;
  for (int id = 0; id < 2000; ++id) {
    options.input += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/list"})"
                     "\n";
  }
  const RunResult run = run_binary(home, options);
  ASSERT_EQ(run.status, 0);
  std::size_t start = 0;
  int id = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos;
       start = end + 1, ++id) {
    const std::string prefix =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"tools":[)";
    ASSERT_EQ(run.out.compare(start, prefix.size(), prefix), 0) << "reply " << id;
  }
  EXPECT_EQ(id, 2000);
  EXPECT_EQ(start, run.out.size());
}

}  // namespace
}  // namespace quarvel::testing
