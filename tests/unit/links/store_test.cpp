// The store file `.orvane/links.json`: its reading rules, its exact layout,
// whole-file replacement, and the copy kept of a file that breaks the rules.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "links/store.h"
#include "links_support.h"
#include "support/finishes.h"

namespace orvane::links {
namespace {

using links_test::read_whole;
using links_test::write;
namespace fs = std::filesystem;

TEST(ParseStore, ReadingRules) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::size_t> entries;  // nothing: breaks the rules
  };
  const Case cases[] = {
      {"empty text", "", std::nullopt},
      {"empty object", "{}", std::nullopt},
      {"files null", R"({"files":null})", std::nullopt},
      {"files empty", R"({"files":[]})", 0},
      {"entry without path", R"({"files":[{"name":"a"}]})", std::nullopt},
      {"entry without name", R"({"files":[{"path":"/a"}]})", std::nullopt},
      {"name not a string", R"({"files":[{"name":1,"path":"/a"}]})", std::nullopt},
      {"without addedAt", R"({"files":[{"name":"a","path":"/a"}]})", 1},
      {"extra keys", R"({"v":2,"files":[{"name":"a","path":"/a","addedAt":5,"x":[1]}]})", 1},
      {"repeated key in entry", R"({"files":[{"name":"a","name":"b","path":"/a"}]})", std::nullopt},
      {"repeated key at root", R"({"files":[],"files":[]})", std::nullopt},
      {"negative addedAt", R"({"files":[{"name":"a","path":"/a","addedAt":-1}]})", std::nullopt},
      {"fractional addedAt", R"({"files":[{"name":"a","path":"/a","addedAt":1.5}]})", std::nullopt},
      {"addedAt too large", R"({"files":[{"name":"a","path":"/a","addedAt":18446744073709551616}]})", std::nullopt},
      {"largest addedAt", R"({"files":[{"name":"a","path":"/a","addedAt":18446744073709551615}]})", 1},
      {"addedAt a string", R"({"files":[{"name":"a","path":"/a","addedAt":"1"}]})", std::nullopt},
      {"trailing text", R"({"files":[]} x)", std::nullopt},
      {"trailing white space", "{\"files\":[]}\n\n", 0},
      {"not JSON", "files: []", std::nullopt},
      {"positional root", R"([[{"name":"a","path":"/a"}]])", 1},
      {"positional entries", R"({"files":[["a","/a"],["b","/b",7]]})", 2},
      {"positional entry too short", R"({"files":[["a"]]})", std::nullopt},
      {"root array of two", R"([[],[]])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto links = parse_store(c.text);
    if (!c.entries) {
      EXPECT_FALSE(links) << c.name;
    } else {
      ASSERT_TRUE(links) << c.name;
      EXPECT_EQ(links->size(), *c.entries) << c.name;
    }
  }
  auto positional = parse_store(R"({"files":[["b","/b",7]]})");
  ASSERT_TRUE(positional);
  EXPECT_EQ((*positional)[0].added_at, 7u);
  auto missing_time = parse_store(R"({"files":[{"name":"a","path":"/a"}]})");
  EXPECT_EQ((*missing_time)[0].added_at, 0u);
}

TEST(FormatStore, ExactLayout) {
  EXPECT_EQ(format_store({}), "{\n  \"files\": []\n}");
  EXPECT_EQ(format_store({{"성적 \"1\".xlsx", "/home/k/성적 \"1\".xlsx", 1700000000000},
                          {"tab\tname", "/p\\q", 0}}),
            "{\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"addedAt\": 1700000000000,\n"
            "      \"name\": \"성적 \\\"1\\\".xlsx\",\n"
            "      \"path\": \"/home/k/성적 \\\"1\\\".xlsx\"\n"
            "    },\n"
            "    {\n"
            "      \"addedAt\": 0,\n"
            "      \"name\": \"tab\\tname\",\n"
            "      \"path\": \"/p\\\\q\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Store, LoadAndSave) {
  test_support::TempEnvironment folders;
  const fs::path dir = folders.root / "act";
  EXPECT_TRUE(load(dir).value().empty()) << "no folder at all";
  ASSERT_TRUE(save(dir, {{"a.txt", "/x/a.txt", 3}}));
  const auto links = load(dir).value();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].name, "a.txt");
  EXPECT_EQ(links[0].added_at, 3u);
  EXPECT_FALSE(fs::exists(dir / ".orvane/links.json.bad"));
  // Nothing else is left in the folder: the temporary file was renamed over.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / ".orvane")) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"links.json"});
}

TEST(Store, InvalidFileIsKeptBesideBeforeItIsReplaced) {
  test_support::TempEnvironment folders;
  const fs::path dir = folders.root / "act";
  const std::string bad = R"({"files":[{"name":"a","path":"/a","addedAt":-5},{"name":"b","path":"/b"}]})";
  write(dir / ".orvane/links.json", bad);
  EXPECT_TRUE(load(dir).value().empty());
  EXPECT_EQ(read_whole(dir / ".orvane/links.json"), bad) << "reading changes nothing";
  ASSERT_TRUE(save(dir, {{"c", "/c", 1}}));
  EXPECT_EQ(read_whole(dir / ".orvane/links.json.bad"), bad);
  EXPECT_EQ(load(dir).value().size(), 1u);
  // A valid file is replaced without a copy.
  ASSERT_TRUE(save(dir, {}));
  EXPECT_EQ(read_whole(dir / ".orvane/links.json.bad"), bad);
  EXPECT_EQ(read_whole(dir / ".orvane/links.json"), "{\n  \"files\": []\n}");
}

// A list of a few MiB of tiny entries builds many times its length: past
// what a read list may hold it reads as no list (as a file that breaks the
// rules does) and is kept beside at the next write, while a list of
// thousands of links still reads.
TEST(Store, WhatAReadListMayHoldIsBounded) {
  struct Case {
    const char* name;
    std::size_t entries;
    std::size_t expected;
  };
  const Case cases[] = {
      {"4 MB of tiny entries", 400'000, 0},
      {"ten thousand links", 10'000, 10'000},
  };
  for (const Case& c : cases) {
    test_support::TempEnvironment folders;
    const fs::path dir = folders.root / "act";
    std::string text = R"({"files":[)";
    for (std::size_t i = 0; i < c.entries; ++i) text += i == 0 ? R"(["a","/p"])" : R"(,["a","/p"])";
    text += "]}";
    write(dir / ".orvane/links.json", text);
    EXPECT_EQ(load(dir).value().size(), c.expected) << c.name;
    ASSERT_TRUE(save(dir, {{"c", "/c", 1}})) << c.name;
    EXPECT_EQ(fs::exists(dir / ".orvane/links.json.bad"), c.expected == 0) << c.name;
  }
}

TEST(Store, LinkAtStoreIsReplacedNotWrittenThrough) {
  test_support::TempEnvironment folders;
  const fs::path dir = folders.root / "act";
  const fs::path elsewhere = folders.root / "elsewhere.json";
  write(elsewhere, R"({"files":[]})");
  fs::create_directories(dir / ".orvane");
  fs::create_symlink(elsewhere, dir / ".orvane/links.json");
  ASSERT_TRUE(save(dir, {{"a", "/a", 1}}));
  EXPECT_EQ(read_whole(elsewhere), R"({"files":[]})");
  EXPECT_FALSE(fs::is_symlink(dir / ".orvane/links.json"));
  EXPECT_EQ(load(dir).value().size(), 1u);
}

// Only a missing links.json reads as no links. Anything else at the name
// that can never be the list (a FIFO, which would never answer; a link,
// through which an outside file's bytes would be listed; a folder; a file
// past the bound) is read without waiting or following and answers an error,
// changing nothing; the next write keeps it aside as links.json.bad, unread,
// before it writes the list.
TEST(Store, AStoreThatCanNeverBeTheListIsAnErrorThenKeptAside) {
  struct Case {
    std::string name;
    void (*plant)(const fs::path& store, const fs::path& outside);
    fs::file_type kept;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& store, const fs::path&) { ASSERT_EQ(::mkfifo(store.c_str(), 0644), 0); },
       fs::file_type::fifo},
      {"a link to an outside file",
       [](const fs::path& store, const fs::path& outside) {
         write(outside, "private bytes");
         fs::create_symlink(outside, store);
       },
       fs::file_type::symlink},
      {"a link to an outside store",
       [](const fs::path& store, const fs::path& outside) {
         write(outside, R"({"files":[{"name":"a","path":"/a"}]})");
         fs::create_symlink(outside, store);
       },
       fs::file_type::symlink},
      {"a folder", [](const fs::path& store, const fs::path&) { write(store / "inner.txt", "x"); },
       fs::file_type::directory},
      {"17 MiB",
       [](const fs::path& store, const fs::path&) {
         std::string text = R"({"files":[{"name":"a","path":"/a"}]})";
         text.resize(std::size_t{17} << 20, ' ');
         write(store, text);
       },
       fs::file_type::regular},
  };
  for (const Case& c : cases) {
    test_support::TempEnvironment folders;
    const fs::path dir = folders.root / "act";
    const fs::path store = dir / ".orvane/links.json";
    const fs::path outside = folders.root / "outside.txt";
    fs::create_directories(store.parent_path());
    c.plant(store, outside);
    const std::string before = fs::exists(outside) ? read_whole(outside) : "";
    ASSERT_TRUE(test_support::finishes([&] { (void)load(dir); })) << c.name << ": load";
    const auto loaded = load(dir);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind, runtime::StoreFault::unusable) << c.name;
    EXPECT_NE(loaded.error().text.find(store.string()), std::string::npos) << c.name << ": " << loaded.error().text;
    EXPECT_EQ(fs::symlink_status(store).type(), c.kept) << c.name << ": reading changes nothing";
    ASSERT_TRUE(test_support::finishes([&] { (void)save(dir, {}); })) << c.name << ": save";
    ASSERT_TRUE(save(dir, {{"b", "/b", 1}})) << c.name;
    EXPECT_EQ(fs::symlink_status(dir / ".orvane/links.json.bad").type(), c.kept) << c.name << ": kept aside";
    EXPECT_EQ(fs::symlink_status(store).type(), fs::file_type::regular) << c.name;
    EXPECT_EQ(load(dir).value().size(), 1u) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(read_whole(outside), before) << c.name;
    }
  }
}

// A store that cannot be read now (here: no descriptor left) is an error to
// the reader and to a write alike, and nothing is replaced on it.
TEST(Store, AStoreThatCannotBeReadNowIsNeverReplaced) {
  test_support::TempEnvironment folders;
  const fs::path dir = folders.root / "act";
  ASSERT_TRUE(save(dir, {{"a", "/a", 1}}));
  const std::string stored = read_whole(dir / ".orvane/links.json");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  const auto loaded = load(dir);
  const auto written = save(dir, {{"b", "/b", 2}});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, runtime::StoreFault::unreadable);
  EXPECT_FALSE(written);
  EXPECT_EQ(read_whole(dir / ".orvane/links.json"), stored);
  EXPECT_FALSE(fs::exists(dir / ".orvane/links.json.bad"));
}

TEST(Store, SaveErrorIsTheSystemsMessage) {
  test_support::TempEnvironment folders;
  const fs::path dir = folders.root / "act";
  write(dir / ".orvane", "a file where the folder should be");
  auto saved = save(dir, {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace orvane::links
