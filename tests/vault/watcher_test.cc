/*
 * These tests cover the vault watcher in layers. vault_path_counts decides which changed paths
 * matter. run_vault_watcher turns counting changes into debounced kVaultChangedEvent emissions,
 * and runs here on a fake clock and a scripted inbox. The watch channel carries messages between
 * threads. start_vault_watcher runs the real watcher on a temporary folder, keeps it in a slot,
 * and reports failures as console-log warnings. The scripted inbox advances the fake clock only
 * while the loop waits, so event times are exact.
 */
#include "vault/watcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vault/console_log_recorder.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
namespace fs = std::filesystem;

// The rows count a path when its last component has no extension in std::filesystem's sense
// (".hidden", "..", "/v/") or has exactly ".qv". Upper case, a bare trailing dot and other
// extensions do not count. Only the last component matters, so "dir.txt/a" counts and "a.qv/b.txt"
// does not.
TEST(VaultPathCounts, ExtensionRule) {
  const std::pair<const char*, bool> rows[] = {
      {"/v/a.qv", true},
      {"/v/Folder", true},
      {"/v/.hidden", true},
      {"/v/..", true},
      {"/v/.", true},
      {"/v/", true},
      {"/v/a.b.qv", true},
      {"/v/..qv", true},
      {"/v/x.QV", false},
      {"/v/a.", false},
      {"/v/...", false},
      {"/v/a.txt", false},
      {"/v/settings.json", false},
      {"/v/a.qv-tmp", false},
      {"/v/a.qvx", false},
      {"/v/.a.qv", true},
      {"/v/dir.txt/a", true},
      {"/v/a.qv/b.txt", false},
  };
  for (const auto& [path, counts] : rows) {
    EXPECT_EQ(vault_path_counts(path), counts) << path;
  }
}

// --- The debounce loop with injected messages and time ----------------------

class FakeClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return now_; }
  void set(TimePoint t) { now_ = t; }
  TimePoint start() const { return start_; }

 private:
  // Time starts an hour past the clock's epoch and moves only through set().
  TimePoint start_ = TimePoint() + std::chrono::hours(1);
  TimePoint now_ = start_;
};

// Delivers scripted messages at their times; time passes only as the loop
// waits. After the script, time runs on until `end`, then the channel closes.
class ScriptedInbox final : public WatchInbox {
 public:
  struct Item {
    std::chrono::milliseconds at;
    WatchMessage message;
  };
  ScriptedInbox(FakeClock& clock, std::vector<Item> items, std::chrono::milliseconds end)
      : clock_(clock), items_(items.begin(), items.end()), end_(clock.start() + end) {}

  // Each call records the requested wait. A scripted item due by the deadline is delivered and the
  // clock jumps to its time, never backwards. For example, an item at 100ms during a 60s idle wait
  // arrives with the clock at 100ms. With the script used up and the deadline past end, the clock
  // jumps to end and the channel reports closed. Otherwise time advances to the deadline and the
  // call times out.
  Received receive(TimePoint deadline) override {
    deadlines.push_back(deadline - clock_.now());
    if (!items_.empty() && clock_.start() + items_.front().at <= deadline) {
      auto item = std::move(items_.front());
      items_.pop_front();
      clock_.set(std::max(clock_.now(), clock_.start() + item.at));
      return {ReceiveStatus::message, std::move(item.message)};
    }
    if (items_.empty() && deadline > end_) {
      clock_.set(end_);
      return {ReceiveStatus::closed, {}};
    }
    clock_.set(std::max(clock_.now(), deadline));
    return {ReceiveStatus::timed_out, {}};
  }

  std::vector<Clock::TimePoint::duration> deadlines;

 private:
  FakeClock& clock_;
  std::deque<Item> items_;
  TimePoint end_;
};

// Records the fake time of each event.
class TimedSink final : public EventSink {
 public:
  explicit TimedSink(const FakeClock& clock) : clock_(clock) {}
  std::expected<void, std::string> emit(std::string_view event,
                                        const json::Value& payload) override {
    EXPECT_EQ(event, kVaultChangedEvent);
    EXPECT_TRUE(payload.is_null());
    at.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - clock_.start()));
    // Returning a failure checks that the loop carries on after an emit error.
    return std::unexpected(std::string("no web view"));  // failures are ignored
  }
  std::vector<std::chrono::milliseconds> at;

 private:
  const FakeClock& clock_;
};

WatchMessage change(std::initializer_list<const char*> paths) {
  WatchChange c;
  for (const char* p : paths) c.paths.emplace_back(p);
  return c;
}

WatchMessage rescan() {
  // A change with no paths and its second field set; the cases treat it as an overflow that still
  // produces an event.
  return WatchChange{{}, true};
}

struct DebounceCase {
  const char* name;
  std::vector<ScriptedInbox::Item> script;
  std::vector<std::chrono::milliseconds> events;
};

TEST(RunVaultWatcher, DebouncesOnInjectedClock) {
  std::vector<ScriptedInbox::Item> stream;
  for (int i = 0; i <= 10; ++i) stream.push_back({i * 250ms, change({"/v/a.qv"})});

  // An event fires 300ms after the last counting change. In the steady stream the changes come
  // every 250ms up to 2500ms; each gap is under 300ms, so the deadline keeps moving and the event
  // lands at 2800ms. In the burst the last change is at 290ms, giving 590ms. A non-counting change
  // at 200ms leaves the deadline at 300ms.
  const DebounceCase cases[] = {
      {"one change", {{100ms, change({"/v/a.qv"})}}, {400ms}},
      {"burst ends 300 ms after its last change",
       {{0ms, change({"/v/a.qv"})},
        {100ms, change({"/v/b.qv"})},
        {200ms, change({"/v/F"})},
        {290ms, change({"/v/c.qv"})}},
       {590ms}},
      {"a steady stream postpones the event", stream, {2800ms}},
      {"two bursts apart give two events",
       {{0ms, change({"/v/a.qv"})}, {1000ms, change({"/v/a.qv"})}},
       {300ms, 1300ms}},
      {"other extensions never count",
       {{0ms, change({"/v/a.txt"})}, {10ms, change({"/v/x.QV"})}, {20ms, change({"/v/a."})}},
       {}},
      {"one counting path among others is enough",
       {{0ms, change({"/v/a.txt", "/v/b.qv"})}},
       {300ms}},
      {"a non-counting change does not move the deadline",
       {{0ms, change({"/v/a.qv"})}, {200ms, change({"/v/a.json"})}},
       {300ms}},
      {"an overflow counts", {{50ms, rescan()}}, {350ms}},
      {"errors and empty changes are ignored", {{0ms, WatchError{"lost"}}, {10ms, change({})}}, {}},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    // The channel closes at 5s, well after every scripted event.
    ScriptedInbox inbox(clock, c.script, 5s);
    TimedSink sink(clock);
    run_vault_watcher(inbox, sink, clock);
    EXPECT_EQ(sink.at, c.events) << c.name;
  }
}

TEST(RunVaultWatcher, PendingChangeIsDroppedWhenClosed) {
  FakeClock clock;
  // The channel closes at 100ms, before the 300ms deadline, so nothing is emitted.
  ScriptedInbox inbox(clock, {{0ms, change({"/v/a.qv"})}}, 100ms);
  TimedSink sink(clock);
  run_vault_watcher(inbox, sink, clock);
  EXPECT_TRUE(sink.at.empty());
}

TEST(RunVaultWatcher, IdleWaitIsSixtySeconds) {
  FakeClock clock;
  ScriptedInbox inbox(clock, {{0ms, change({"/v/a.qv"})}}, 200s);
  TimedSink sink(clock);
  run_vault_watcher(inbox, sink, clock);
  // The recorded waits go from idle, to the debounce wait after the change, and back to idle once
  // the event has fired.
  ASSERT_GE(inbox.deadlines.size(), 3u);
  EXPECT_EQ(inbox.deadlines[0], kVaultIdleWait);  // nothing pending
  EXPECT_EQ(inbox.deadlines[1], kVaultDebounce);  // pending since the change
  EXPECT_EQ(inbox.deadlines[2], kVaultIdleWait);  // announced, idle again
  EXPECT_EQ(sink.at, std::vector{300ms});
}

// --- The channel ------------------------------------------------------------

TEST(WatchChannel, QueuedMessagesOutliveTheSender) {
  auto [sender, receiver] = make_watch_channel();
  auto now = std::chrono::steady_clock::now();
  // With nothing queued, a deadline of now times out.
  EXPECT_EQ(receiver.receive(now).status, ReceiveStatus::timed_out);
  sender.send(change({"/v/a.qv"}));
  sender.send(WatchError{"e"});
  sender.close();
  // Queued messages are handed out even after close and even past their deadline; closed is
  // reported only once the queue is empty.
  auto first = receiver.receive(now - 1s);  // deadline passed: still taken
  ASSERT_EQ(first.status, ReceiveStatus::message);
  EXPECT_EQ(std::get<WatchChange>(first.message).paths.at(0), "/v/a.qv");
  EXPECT_EQ(receiver.receive(now).status, ReceiveStatus::message);
  EXPECT_EQ(receiver.receive(now + 10s).status, ReceiveStatus::closed);
}

TEST(WatchChannel, DroppingTheSenderWakesAWaitingReceiver) {
  auto [sender, receiver] = make_watch_channel();
  std::thread dropper([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    // Assigning an empty WatchSender destroys the moved-in sender, which closes the channel. The
    // receiver's 60s wait must end early with closed.
    s = WatchSender();
  });
  EXPECT_EQ(receiver.receive(std::chrono::steady_clock::now() + 60s).status, ReceiveStatus::closed);
  dropper.join();
}

// --- The real watcher on a temporary folder ---------------------------------

std::size_t thread_count() {
  std::size_t n = 0;
  // On Linux, /proc/self/task has one entry per thread of the process.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

void write_file(const fs::path& path, std::string_view text = "x") {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class VaultWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quarvel-watch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // The vault folder itself is not created; start_vault_watcher has to create it.
    vault_ = root_ / "vault";
  }
  void TearDown() override {
    // The slot is reset first, so the watcher threads stop before the folder they watch is
    // deleted.
    slot_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start(const fs::path& vault) { start_vault_watcher(slot_, sink_, vault); }

  // Nothing more arrives within twice the debounce delay.
  void expect_quiet(std::size_t changes) {
    // 700ms exceeds twice the 300ms debounce, so any late event would have arrived.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(sink_->count(kVaultChangedEvent), changes);
  }

  fs::path root_;
  fs::path vault_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  VaultWatcherSlot slot_;
};

TEST_F(VaultWatcherTest, BurstOfSavesGivesOneEventAfterTheLast) {
  start(vault_);
  ASSERT_NE(slot_, nullptr);
  std::chrono::steady_clock::time_point last;
  // Five saves 50ms apart form one burst, because each gap is shorter than the debounce.
  for (int i = 0; i < 5; ++i) {
    write_file(vault_ / ("s" + std::to_string(i) + ".qv"));
    last = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 1));
  expect_quiet(1);
  auto events = sink_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "null");
  // The one event comes no sooner than kVaultDebounce after the last save.
  EXPECT_GE(events[0].at - last, kVaultDebounce);
}

TEST_F(VaultWatcherTest, OtherFilesAndReadsAreQuiet) {
  start(vault_);
  ASSERT_NE(slot_, nullptr);
  // Each of these names fails vault_path_counts, so no event may follow.
  write_file(vault_ / "notes.txt");
  write_file(vault_ / "x.QV");
  write_file(vault_ / "a.");
  write_file(vault_ / "settings.json");
  expect_quiet(0);

  // The watcher was listening all along.
  write_file(vault_ / ".hidden");
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 1));
}

TEST_F(VaultWatcherTest, LoadingTheVaultIsQuiet) {
  fs::create_directories(vault_ / "Work");
  Shortcut s;
  s.id = "id-1";
  s.name = "One";
  s.icon = "command";
  s.color = "blue";
  s.category = "Work";
  s.steps.push_back({"step-1", "text", "Text", "hello", std::nullopt, {}});
  // The vault is saved before the watcher starts. Loads and folder listings afterwards only read,
  // and must stay silent.
  ASSERT_TRUE(save_vault_shortcuts_at(vault_, {s}).has_value());
  start(vault_);
  ASSERT_NE(slot_, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(load_vault_shortcuts_at(vault_).size(), 1u);
    EXPECT_EQ(list_vault_folders(vault_), std::vector<std::string>{"Work"});
  }
  expect_quiet(0);
}

TEST_F(VaultWatcherTest, NewFolderCounts) {
  start(vault_);
  // A folder name has no extension, so creating one counts.
  fs::create_directory(vault_ / "Folder");
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 1));
  expect_quiet(1);
}

TEST_F(VaultWatcherTest, FoldersAddedLaterAreWatchedWithTheirFiles) {
  start(vault_);
  // A folder that does not count by its own name, with a shortcut made at
  // once: whether the file lands before or after the folder's watch, it is
  // reported.
  fs::create_directories(vault_ / "deep.d" / "inner.d");
  write_file(vault_ / "deep.d" / "inner.d" / "a.qv");
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 1));
  expect_quiet(1);

  // A tree moved in whole, files already inside.
  fs::create_directories(root_ / "outside.d" / "sub.d");
  write_file(root_ / "outside.d" / "sub.d" / "b.qv");
  // A tree renamed in from outside arrives with its files, and they must be watched as well.
  fs::rename(root_ / "outside.d", vault_ / "moved.d");
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 2));
  expect_quiet(2);

  // Both new trees are watched at depth.
  write_file(vault_ / "deep.d" / "inner.d" / "a.qv", "changed");
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 3));
  write_file(vault_ / "moved.d" / "sub.d" / "b.qv", "changed");
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 4));
  expect_quiet(4);
}

TEST_F(VaultWatcherTest, SwitchingStopsTheOldVault) {
  auto other = root_ / "other";
  std::size_t before = thread_count();
  start(vault_);
  ASSERT_NE(slot_, nullptr);
  // A running watcher adds exactly two threads.
  EXPECT_EQ(thread_count(), before + 2);  // notification and debounce threads

  start(other);
  ASSERT_NE(slot_, nullptr);
  // The count is unchanged after the restart, so the old watcher's threads have ended.
  EXPECT_EQ(thread_count(), before + 2);
  write_file(vault_ / "old.qv");
  expect_quiet(0);
  write_file(other / "new.qv");
  ASSERT_TRUE(sink_->wait_for(kVaultChangedEvent, 1));

  slot_.reset();
  EXPECT_EQ(thread_count(), before);
}

// Resetting the slot within the debounce window drops the pending change, and no event ever
// follows.
TEST_F(VaultWatcherTest, DroppingDropsAPendingChange) {
  start(vault_);
  write_file(vault_ / "a.qv");
  std::this_thread::sleep_for(50ms);
  slot_.reset();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink_->count(kVaultChangedEvent), 0u);
}

TEST_F(VaultWatcherTest, VaultUnderAFileCannotBeCreated) {
  write_file(root_ / "file");
  std::size_t before = thread_count();
  // The vault path lies under a regular file, so the folder cannot be created. The slot stays
  // empty and no threads start.
  start(root_ / "file" / "vault");
  EXPECT_EQ(slot_, nullptr);
  EXPECT_EQ(thread_count(), before);
  auto events = sink_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, kConsoleLogEvent);
  auto payload = json::parse(events[0].payload);
  ASSERT_TRUE(payload.has_value());
  EXPECT_EQ((*payload)["level"], "warn");
  EXPECT_EQ((*payload)["scope"], "vault");
  std::string message = (*payload)["message"];
  EXPECT_EQ(message.rfind("Could not create vault '" + (root_ / "file" / "vault").string() +
                              "': Not a directory (os error 20)",
                          0),
            0u)
      << message;
  // The payload keys come sorted when written compact.
  EXPECT_EQ(events[0].payload.rfind("{\"level\":\"warn\",\"message\":", 0), 0u);
}

// A watcher that is created without error but fails to add its recursive watch.
class FailingWatcher final : public FsWatcher {
 public:
  std::expected<void, std::string> watch_recursive(const fs::path&) override {
    return std::unexpected(std::string("no watches left"));
  }
};

TEST_F(VaultWatcherTest, WatcherFailuresWarnAndLeaveTheSlotEmpty) {
  start(vault_);
  ASSERT_NE(slot_, nullptr);

  // A failed restart also empties a slot that held a working watcher.
  start_vault_watcher(slot_, sink_, vault_, [](WatchSender) {
    return std::expected<std::unique_ptr<FsWatcher>, std::string>(
        std::unexpected(std::string("inotify unavailable")));
  });
  EXPECT_EQ(slot_, nullptr);

  start_vault_watcher(slot_, sink_, vault_, [](WatchSender) {
    return std::expected<std::unique_ptr<FsWatcher>, std::string>(
        std::make_unique<FailingWatcher>());
  });
  EXPECT_EQ(slot_, nullptr);

  // Each failure gives one warning, in the order the starts happened.
  auto events = sink_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::parse(events[0].payload).value()["message"],
            "Could not create vault watcher: inotify unavailable");
  EXPECT_EQ(json::parse(events[1].payload).value()["message"],
            "Could not watch vault '" + vault_.string() + "': no watches left");
}

}  // namespace
}  // namespace quarvel
