/*
 * Exercises the step runner. run_steps executes a list of steps in order against one RuntimeState,
 * records each output under the step's id and its position key "step-N", and skips later steps
 * once a stop step sets state.stopped. execute_step runs a single step without that recording or
 * stop check. run-shortcut steps find another shortcut by id or name and run it nested, with a
 * depth counter and the caller's state. The last two tests check the dispatch table against
 * ACTION_CATALOG.
 */
#include "engine/runner.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "step_helpers.h"
#include "vault/action_catalog.h"

namespace quarvel {
namespace {

using testing::FakeClock;
using testing::make_shortcut;
using testing::make_step;

// Keeps only the statuses so that a whole run can be compared in one EXPECT_EQ.
std::vector<StepStatus> statuses(const std::vector<StepResult>& results) {
  std::vector<StepStatus> out;
  for (const auto& r : results) out.push_back(r.status);
  return out;
}

constexpr auto ok = StepStatus::ok;
constexpr auto skipped = StepStatus::skipped;
constexpr auto unsupported = StepStatus::unsupported;
constexpr auto error = StepStatus::error;

// Each test gets a fresh state, shortcut list and clock. run() passes them with vault "/vault" and
// depth 0, so a test can inspect state afterwards.
class RunnerTest : public ::testing::Test {
 protected:
  std::vector<StepResult> run(const std::vector<ShortcutStep>& steps) {
    return run_steps(steps, state, shortcuts, "/vault", 0, services);
  }

  RuntimeState state;
  std::vector<Shortcut> shortcuts;
  FakeClock clock;
  // This initialiser reads clock, which works only because clock is declared above it; members are
  // initialised in declaration order.
  EngineServices services = clock.services();
};

// run_shortcut_headless is called here with four arguments, so its services parameter has a
// default.
TEST_F(RunnerTest, EmptyListGivesNoResults) {
  EXPECT_TRUE(run({}).empty());
  EXPECT_TRUE(run_shortcut_headless({}, {}, "/vault", {}).empty());
}

// stop-shortcut itself is ok and has no output. The later steps are still listed, as skipped with
// their id and type, but they do not run. step_outputs holds only the first step, under "t1" and
// "step-1", and state.output stays "a".
TEST_F(RunnerTest, StopShortcutSkipsEveryLaterStep) {
  const auto results = run({make_step("text", "a", std::nullopt, "t1"),
                            make_step("stop-shortcut", "", std::nullopt, "stop"),
                            make_step("text", "b", std::nullopt, "t2"),
                            make_step("text", "c", std::nullopt, "t3")});
  EXPECT_EQ(statuses(results), (std::vector{ok, ok, skipped, skipped}));
  EXPECT_EQ(results[1].output, std::nullopt);
  for (int i : {2, 3}) {
    EXPECT_EQ(results[i].message, "shortcut stopped");
    EXPECT_EQ(results[i].output, std::nullopt);
  }
  EXPECT_EQ(results[2].step_id, "t2");
  EXPECT_EQ(results[2].type, "text");
  EXPECT_EQ(state.step_outputs, (json::StringMap{{"t1", "a"}, {"step-1", "a"}}));
  EXPECT_TRUE(state.stopped);
  EXPECT_EQ(state.output, "a");
}

// stop-output records "b" as the step's output and as state.output before stopping. With a value
// of two spaces, it keeps the output already present, "carried", and still sets stopped.
TEST_F(RunnerTest, StopOutputRecordsItsOutputBeforeTheStop) {
  const auto results = run({make_step("text", "a", std::nullopt, "x1"),
                            make_step("stop-output", "b", std::nullopt, "x2"),
                            make_step("text", "c", std::nullopt, "x3")});
  EXPECT_EQ(statuses(results), (std::vector{ok, ok, skipped}));
  EXPECT_EQ(results[1].output, "b");
  EXPECT_EQ(state.step_outputs.at("step-2"), "b");
  EXPECT_EQ(state.output, "b");

  RuntimeState fresh;
  fresh.output = "carried";
  auto r = execute_step(make_step("stop-output", "  "), fresh, {}, "/vault", 0, services);
  EXPECT_EQ(r.output, "carried");
  EXPECT_TRUE(fresh.stopped);
}

// Types match exactly. "Text", " text" and an empty type are unsupported, just like unknown types.
// Unsupported steps touch neither state.output nor step_outputs, so only step 6 is recorded and
// "before" survives until that step.
TEST_F(RunnerTest, UnknownAndPageOnlyTypesAreUnsupportedAndChangeNothing) {
  state.output = "before";
  const auto results = run({make_step("alert", "{input}", std::string("p"), "a"),
                            make_step("notification", "x", std::nullopt, "b"),
                            make_step("Text", "x", std::nullopt, "c"),
                            make_step("", "x", std::nullopt, "d"),
                            make_step(" text", "x", std::nullopt, "e"),
                            make_step("text", "after", std::nullopt, "f")});
  EXPECT_EQ(statuses(results),
            (std::vector{unsupported, unsupported, unsupported, unsupported, unsupported, ok}));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(results[i].message, "not supported in headless/MCP execution");
    EXPECT_EQ(results[i].output, std::nullopt);
  }
  EXPECT_EQ(results[0].type, "alert");
  EXPECT_EQ(state.step_outputs, (json::StringMap{{"f", "after"}, {"step-6", "after"}}));
  EXPECT_EQ(state.output, "after");
}

// Both "same" steps write the same id, so the later value wins there, while each keeps its own
// position key. The comment step is recorded under neither "note" nor "step-2". Step 4's id equals
// its position key, and its tokens read the values recorded so far.
TEST_F(RunnerTest, OutputsAreRecordedUnderIdAndPosition) {
  run({make_step("text", "first", std::nullopt, "same"),
       make_step("comment", "note", std::nullopt, "note"),
       make_step("text", "second", std::nullopt, "same"),
       make_step("text", "{step:step-1}/{step:same}", std::nullopt, "step-4")});
  EXPECT_EQ(state.step_outputs, (json::StringMap{{"same", "second"},
                                                 {"step-1", "first"},
                                                 {"step-3", "second"},
                                                 {"step-4", "first/second"}}));
}

// execute_step ignores stopped and leaves step_outputs empty; recording the output is run_steps'
// job.
TEST_F(RunnerTest, ExecuteStepLeavesStopAndRecordingToTheCaller) {
  state.stopped = true;
  auto r = execute_step(make_step("text", "x", std::nullopt, "id"), state, {}, "/vault", 0,
                        services);
  EXPECT_EQ(r.status, ok);
  EXPECT_EQ(state.output, "x");
  EXPECT_TRUE(state.step_outputs.empty());
}

// The last argument holds secure variables. {api_key} stays literal in the text, and get-variable
// treats the variable as unset.
TEST_F(RunnerTest, SecureVariablesStayOutOfTokensAndResults) {
  const auto results = run_shortcut_headless(
      std::vector{make_step("text", "key={api_key}"), make_step("get-variable", "api_key")}, {},
      "/vault", {{"api_key", "sk-secret"}}, services);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].output, "key={api_key}");
  EXPECT_EQ(results[1].message, "variable 'api_key' is not set");
}

// The first function in EngineServices, which the wait step calls with a duration, throws here.
// The runner turns the exception into "step failed: " plus its what() text, leaves output unset,
// and the next step still runs.
TEST_F(RunnerTest, AnExceptionInsideAnActionBecomesTheStepsError) {
  EngineServices throwing{[](std::chrono::duration<double>) { throw std::runtime_error("boom"); },
                          services.now};
  state.output = "kept";
  const std::vector steps{make_step("wait", "1"), make_step("text", "next")};
  const auto results = run_steps(steps, state, {}, "/vault", 0, throwing);
  EXPECT_EQ(statuses(results), (std::vector{error, ok}));
  EXPECT_EQ(results[0].message, "step failed: boom");
  EXPECT_EQ(results[0].output, std::nullopt);
  EXPECT_EQ(state.output, "next");
}

// Lookup uses exact case and no trimming. "Target" finds shortcut 0, whose name matches, and not
// shortcut 1, whose id matches. The run-shortcut step's own output is a fixed message, while
// state.output keeps what the nested run wrote.
TEST_F(RunnerTest, RunShortcutLooksUpByExactIdOrName) {
  shortcuts = {make_shortcut("id-a", "Target", {make_step("text", "from A")}),
               make_shortcut("Target", "B", {make_step("text", "from B")}),
               make_shortcut("id-c", "Other", {make_step("text", "from C")})};
  EXPECT_EQ(find_shortcut_by_id_or_name(shortcuts, "Target"), &shortcuts[0]);
  EXPECT_EQ(find_shortcut_by_id_or_name(shortcuts, "id-c"), &shortcuts[2]);
  EXPECT_EQ(find_shortcut_by_id_or_name(shortcuts, " Target"), nullptr);
  EXPECT_EQ(find_shortcut_by_id_or_name(shortcuts, "target"), nullptr);

  const auto results = run({make_step("run-shortcut", "Target"),
                            make_step("run-shortcut", " Other"),
                            make_step("run-shortcut", "other")});
  EXPECT_EQ(statuses(results), (std::vector{ok, error, error}));
  EXPECT_EQ(results[0].output, "ran sub-shortcut 'Target'");
  EXPECT_EQ(results[1].message, "shortcut ' Other' not found");
  EXPECT_EQ(results[2].message, "shortcut 'other' not found");
  EXPECT_EQ(state.output, "from A") << "the step itself keeps what the nested run left";
}

// A run at depth d adds 10 - d levels: depth 0 gives ten "I"s and depth 9 gives one. From depth 10
// upward, the step fails before the lookup, so even "no such" gets the depth message and output
// stays unset. This holds up to 4'000'000'000, close to the uint32 maximum.
TEST_F(RunnerTest, SelfRecursionStopsAtTheDepthLimitOnEveryLevel) {
  // Each level appends one "I", so the output counts the levels that ran.
  shortcuts = {make_shortcut("loop", "Loop",
                             {make_step("text", "{input}I", std::nullopt, "grow"),
                              make_step("run-shortcut", "loop", std::nullopt, "again")})};
  const auto results = run_shortcut_headless(
      std::vector{make_step("run-shortcut", "Loop", std::nullopt, "top")}, shortcuts, "/vault",
      {}, services);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message, "sub-shortcut 'Loop' reported an error");

  state = RuntimeState{};
  run({make_step("run-shortcut", "Loop")});
  EXPECT_EQ(state.output, std::string(10, 'I'));

  for (std::uint32_t depth : {0u, 5u, 9u}) {
    RuntimeState s;
    auto r = execute_step(make_step("run-shortcut", "loop"), s, shortcuts, "/vault", depth,
                          services);
    EXPECT_EQ(r.message, "sub-shortcut 'Loop' reported an error") << depth;
    EXPECT_EQ(s.output, std::string(10 - depth, 'I')) << depth;
  }
  for (std::uint32_t depth : {10u, 11u, 4'000'000'000u}) {
    RuntimeState s;
    auto r = execute_step(make_step("run-shortcut", "no such"), s, shortcuts, "/vault", depth,
                          services);
    EXPECT_EQ(r.message, "max run-shortcut recursion depth exceeded") << depth;
    EXPECT_EQ(s.output, std::nullopt);
  }
}

// The nested stop sets stopped in the shared state, so the caller's next step is skipped. The
// run-shortcut step itself is ok and recorded.
TEST_F(RunnerTest, NestedStopReachesTheCaller) {
  shortcuts = {make_shortcut("sub", "Sub",
                             {make_step("text", "inside"), make_step("stop-shortcut", "")})};
  const auto results = run({make_step("run-shortcut", "Sub", std::nullopt, "call"),
                            make_step("text", "later", std::nullopt, "later")});
  EXPECT_EQ(statuses(results), (std::vector{ok, skipped}));
  EXPECT_EQ(results[0].output, "ran sub-shortcut 'Sub'");
  EXPECT_EQ(state.step_outputs.at("call"), "ran sub-shortcut 'Sub'");
  EXPECT_EQ(state.output, "inside");
}

// The nested get-variable fails, yet the later nested steps still run. The run-shortcut step
// reports an error, while flag stays set in the shared variables.
TEST_F(RunnerTest, FailingSubShortcutKeepsItsChanges) {
  shortcuts = {make_shortcut("sub", "Sub",
                             {make_step("get-variable", "missing", std::nullopt, "n1"),
                              make_step("set-variable", "flag", std::string("set"), "n2"),
                              make_step("alert", "", std::nullopt, "n3")})};
  const auto results = run({make_step("run-shortcut", "sub")});
  EXPECT_EQ(statuses(results), (std::vector{error}));
  EXPECT_EQ(results[0].message, "sub-shortcut 'Sub' reported an error");
  EXPECT_EQ(state.variables.at("flag"), "set");
}

// Only nested errors fail a run-shortcut step; unsupported or skipped nested steps do not.
TEST_F(RunnerTest, UnsupportedOrSkippedNestedStepsAreNoFailure) {
  shortcuts = {make_shortcut("sub", "Sub", {make_step("speak", "hi")})};
  EXPECT_EQ(statuses(run({make_step("run-shortcut", "Sub")})), (std::vector{ok}));
}

// Nested steps count positions from 1 again in the same map. The nested n1 and n2 therefore
// overwrite the caller's "step-1" and "step-2", and the caller's third step then writes "step-3".
// Nested ids such as "s-b" are kept too, but the nested comment "s-c" is not recorded.
TEST_F(RunnerTest, NestedPositionsShareTheCallersStepKeys) {
  shortcuts = {make_shortcut("sub", "Sub",
                             {make_step("text", "n1", std::nullopt, "s-a"),
                              make_step("text", "n2", std::nullopt, "s-b"),
                              make_step("comment", "", std::nullopt, "s-c")})};
  run({make_step("text", "c1", std::nullopt, "c-a"), make_step("text", "c2", std::nullopt, "c-b"),
       make_step("run-shortcut", "Sub", std::nullopt, "c-c")});
  EXPECT_EQ(state.step_outputs.at("step-1"), "n1");
  EXPECT_EQ(state.step_outputs.at("step-2"), "n2");
  EXPECT_EQ(state.step_outputs.at("step-3"), "ran sub-shortcut 'Sub'");
  EXPECT_EQ(state.step_outputs.at("c-a"), "c1");
  EXPECT_EQ(state.step_outputs.at("s-b"), "n2");
  EXPECT_EQ(state.step_outputs.count("s-c"), 0u);
}

// Rendering uses the state at the start of each step. split takes "a;b" and the ";" from sep.
// set-variable's {input} then sees the split result, so n becomes "a\nb!".
TEST_F(RunnerTest, ValueAndParameterAreRenderedAtTheStartOfTheStep) {
  state.variables = {{"sep", ";"}};
  state.output = "a;b";
  const auto results = run({make_step("split", "{input}", std::string("{sep}")),
                            make_step("set-variable", "n", std::string("{input}!"))});
  EXPECT_EQ(results[0].output, "a\nb");
  EXPECT_EQ(state.variables.at("n"), "a\nb!");
}

// The set of types the engine runs must be the catalogue's engine-run rows.
TEST(DispatchTable, MatchesTheCatalogue) {
  // The fixed count of 30 fails as soon as a supported row is added to or removed from the
  // catalogue.
  std::set<std::string_view> catalogue;
  for (const auto& entry : ACTION_CATALOG) {
    if (entry.supported) catalogue.insert(entry.id);
  }
  EXPECT_EQ(catalogue.size(), 30u);

  const auto dispatched_list = dispatched_action_types();
  const std::set<std::string_view> dispatched(dispatched_list.begin(), dispatched_list.end());
  // Comparing the list's size with the set's size catches duplicates, which the set alone would
  // hide.
  EXPECT_EQ(dispatched.size(), dispatched_list.size()) << "a type is listed twice";
  EXPECT_EQ(dispatched, catalogue);
}

// Each catalogue type not marked supported must come back unsupported and leave output unset.
// execute_step uses its default services here.
TEST(DispatchTable, CatalogueTypesOutsideTheEngineAreUnsupported) {
  for (const auto& entry : ACTION_CATALOG) {
    if (entry.supported) continue;
    RuntimeState state;
    const auto result = execute_step(testing::make_step(std::string(entry.id), "x"), state, {},
                                     "/vault", 0);
    EXPECT_EQ(result.status, StepStatus::unsupported) << entry.id;
    EXPECT_EQ(state.output, std::nullopt) << entry.id;
  }
}

}  // namespace
}  // namespace quarvel
