// A stored conversation that cannot be used, through the page's commands
// (agent_history, agent_send): only a missing file is an empty conversation.
// One that can never be the conversation answers an error and is kept aside
// as chat.json.bad by the next send; one that cannot be read now answers an
// error, is never replaced, and is read again once it can be.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/chat_store.h"
#include "agent/commands.h"
#include "agent/driver.h"
#include "driver_support.h"
#include "support/files.h"
#include "support/finishes.h"

namespace orvane::driver_test {
namespace {

using test_support::read_whole;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  test_support::write_text(file, text);
}

std::string stored_text(const std::string& content) {
  return R"({"messages":[{"content":")" + content + R"(","role":"user"}],"version":1})";
}

std::vector<std::string> contents(const std::vector<json>& messages) {
  std::vector<std::string> texts;
  for (const json& message : messages) texts.push_back(message.value("content", ""));
  return texts;
}

// While it lives, this thread reads and writes files as an ordinary user
// does: the permission overrides a root test process holds are dropped from
// the thread's effective set (capabilities are per thread), so a file made
// unreadable by chmod is unreadable here, as it is for the student's program.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    held_ = ::syscall(SYS_capset, &header, lowered) == 0;
  }
  ~WithoutPermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (held_) (void)::syscall(SYS_capset, &header, saved_);
  }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
  bool held() const { return held_; }

 private:
  __user_cap_data_struct saved_[2] = {};
  bool held_ = false;
};

// What stands at chat.json, for one case: nothing, something that can never
// be the conversation, or a file of the stored form's neighbours.
TEST_F(DriverTest, AStoredConversationThatCanNeverBeOneIsAnErrorUntilASendKeepsItAside) {
  struct Case {
    std::string name;
    void (*plant)(const fs::path& store, const fs::path& outside);
    // The type kept aside as chat.json.bad; nothing when the file reads as
    // an empty conversation and nothing is kept aside.
    std::optional<fs::file_type> kept;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&, const fs::path&) {}, std::nullopt},
      {"blank", [](const fs::path& store, const fs::path&) { write(store, " \n"); }, std::nullopt},
      {"a folder", [](const fs::path& store, const fs::path&) { write(store / "inner.json", stored_text("in")); },
       fs::file_type::directory},
      {"a FIFO",
       [](const fs::path& store, const fs::path&) {
         fs::create_directories(store.parent_path());
         ASSERT_EQ(::mkfifo(store.c_str(), 0644), 0);
       },
       fs::file_type::fifo},
      {"a link to an outside conversation",
       [](const fs::path& store, const fs::path& outside) {
         write(outside, stored_text("private"));
         fs::create_directories(store.parent_path());
         fs::create_symlink(outside, store);
       },
       fs::file_type::symlink},
      {"past the bound",
       [](const fs::path& store, const fs::path&) {
         write(store, stored_text("old"));
         fs::resize_file(store, (std::uintmax_t{256} << 20) + 1);  // sparse
       },
       fs::file_type::regular},
      {"not JSON", [](const fs::path& store, const fs::path&) { write(store, "{\"messages\":[{\"role\":\"us"); },
       fs::file_type::regular},
      {"messages not a list",
       [](const fs::path& store, const fs::path&) { write(store, R"({"messages":{"role":"user"},"version":1})"); },
       fs::file_type::regular},
  };
  std::uint32_t run = 0;
  for (const Case& c : cases) {
    ++run;
    const std::string key = "case-" + std::to_string(run);
    const fs::path dir = folders.workspace / "project-1" / key;
    const fs::path store = agent::chat_path(dir);
    const fs::path outside = folders.root / ("outside-" + key + ".json");
    fs::create_directories(dir);
    c.plant(store, outside);
    const std::string before = fs::exists(outside) ? read_whole(outside) : "";
    App app;

    ASSERT_TRUE(test_support::finishes([&] { (void)agent::agent_history(*app.state, key, dir.string()); }))
        << c.name << ": the history waited";
    const auto history = agent::agent_history(*app.state, key, dir.string());
    if (!c.kept) {
      ASSERT_TRUE(history) << c.name << ": " << history.error();
      EXPECT_EQ(*history, json::array()) << c.name;
    } else {
      ASSERT_FALSE(history) << c.name << ": read as " << history->dump();
      EXPECT_NE(history.error().find(store.string()), std::string::npos) << c.name << ": " << history.error();
      EXPECT_FALSE(app.state->has_history(key)) << c.name << ": a failed read is not cached";
      EXPECT_EQ(fs::symlink_status(store).type(), *c.kept) << c.name << ": reading changes nothing";
    }

    script_chat({text_entry("새로 시작했어요")});
    const auto sent = agent::agent_send(app.app(), run, key, dir.string(), "BASE", "new start", std::nullopt);
    ASSERT_EQ(sent, "started") << c.name << ": " << (sent ? *sent : sent.error());
    EXPECT_EQ(app.wait_for_end(run).back(), "done") << c.name;

    const fs::path bad = store.parent_path() / "chat.json.bad";
    if (c.kept) {
      EXPECT_EQ(fs::symlink_status(bad).type(), *c.kept) << c.name << ": kept aside";
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(bad))) << c.name << ": nothing to keep aside";
    }
    EXPECT_EQ(fs::symlink_status(store).type(), fs::file_type::regular) << c.name;
    const auto stored = agent::load_chat(dir);
    ASSERT_TRUE(stored) << c.name << ": " << stored.error().text;
    EXPECT_EQ(contents(*stored), (std::vector<std::string>{"new start", "새로 시작했어요"})) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(read_whole(outside), before) << c.name << ": the outside file";
    }
  }
}

// A chat.json its owner made unreadable (chmod 000, as a command of the
// student's may): the history and a send answer the system's error, nothing
// is cached or replaced, no run starts; once readable again it is the
// conversation, not an empty one cached meanwhile.
TEST_F(DriverTest, AStoredConversationThatCannotBeReadNowIsNeverReplaced) {
  const fs::path store = agent::chat_path(activity);
  write(store, stored_text("kept"));
  const std::string before = read_whole(store);
  ASSERT_EQ(::chmod(store.c_str(), 0), 0);
  App app;
  {
    WithoutPermissionOverride ordinary;
    if (::geteuid() == 0) ASSERT_TRUE(ordinary.held()) << "cannot drop the permission overrides";
    const auto history = agent::agent_history(*app.state, "act-1", activity.string());
    ASSERT_FALSE(history) << "read as " << history->dump();
    EXPECT_EQ(history.error(), store.string() + ": Permission denied");
    EXPECT_FALSE(app.state->has_history("act-1"));

    const auto sent = agent::agent_send(app.app(), 1, "act-1", activity.string(), "BASE", "hello", std::nullopt);
    ASSERT_FALSE(sent) << "answered " << *sent;
    EXPECT_EQ(sent.error(), store.string() + ": Permission denied");
    EXPECT_FALSE(app.state->contains_busy("act-1"));
    EXPECT_FALSE(app.state->has_history("act-1"));
  }
  struct stat info {};
  ASSERT_EQ(::stat(store.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0u) << "the file was replaced";
  EXPECT_EQ(read_whole(store), before);
  EXPECT_FALSE(fs::exists(store.parent_path() / "chat.json.bad"));
  EXPECT_TRUE(app.agent_events().empty()) << "no run started";

  ASSERT_EQ(::chmod(store.c_str(), 0644), 0);
  const auto history = agent::agent_history(*app.state, "act-1", activity.string());
  ASSERT_TRUE(history) << history.error();
  EXPECT_EQ(*history, json::parse(R"([{"content":"kept","role":"user"}])"));

  script_chat({text_entry("안녕")});
  ASSERT_EQ(agent::agent_send(app.app(), 2, "act-1", activity.string(), "BASE", "hello", std::nullopt), "started");
  EXPECT_EQ(app.wait_for_end(2).back(), "done");
  const auto stored = agent::load_chat(activity);
  ASSERT_TRUE(stored) << stored.error().text;
  EXPECT_EQ(contents(*stored), (std::vector<std::string>{"kept", "hello", "안녕"}));
}

}  // namespace
}  // namespace orvane::driver_test
