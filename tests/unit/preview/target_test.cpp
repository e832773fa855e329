// preview_target, find and dev_command on real folders in a temporary
// workspace, with the preview servers they start answering on loopback.
#include "preview/target.h"

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "support/swapper.h"
#include "util/process.h"

namespace orvane::preview {
namespace {

using preview_test::Folder;
using preview_test::get;
using preview_test::parse_reply;
namespace fs = std::filesystem;

// The script's text "vite" never shows up in an expected command: the tests expect "npm run dev",
// which names the script by its key.
const std::string kDevPackage = R"({"scripts":{"dev":"vite"}})";

// A workspace (ORVANE_WORKSPACE) with the activity folder W inside it.
class PreviewTarget : public ::testing::Test {
 protected:
  // The variable has to be set and W has to exist before a test asks for a target, since a folder
  // that is missing or outside the workspace is answered with an error.
  void SetUp() override {
    ::setenv("ORVANE_WORKSPACE", (temp / "workspace").c_str(), 1);
    temp.mkdir("workspace/W");
  }
  // The environment belongs to the whole process, so a value left behind would reach tests that
  // run later.
  void TearDown() override { ::unsetenv("ORVANE_WORKSPACE"); }

  std::string dir() const { return (temp / "workspace/W").string(); }
  void write(const std::string& relative, const std::string& content) const {
    temp.write("workspace/W/" + relative, content);
  }
  // Works on a file or a folder. The epoch of file_time_type is up to the library, so only the
  // differences between the values matter. Adding an entry to a folder renews its time, so call
  // this after the folder is filled.
  void set_time(const std::string& relative, int seconds) const {
    fs::last_write_time(temp / ("workspace/W/" + relative),
                        fs::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
  }
  // A failed call is recorded without stopping the test, and a null JSON value stands in for the
  // answer. The error text is read only when the expectation fails, as the streamed part is not
  // evaluated otherwise.
  ordered_json target(const std::string& folder) {
    auto answer = preview_target(previews, dev_servers, folder);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : ordered_json();
  }
  ordered_json target() { return target(dir()); }
  // The port of an answer's url.
  static std::uint16_t port_of(const ordered_json& answer) {
    const std::string url = answer["url"];
    return static_cast<std::uint16_t>(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
  }

  // Members are destroyed in reverse order, so the folder declared first outlives the servers that
  // read from it.
  Folder temp;
  PreviewState previews;
  devserver::DevState dev_servers;
};

TEST_F(PreviewTarget, BuiltDevProjectIsServedFromDist) {
  write("package.json", kDevPackage);
  write("index.html", "<p>source</p>");
  write("dist/index.html", "<p>built</p>");
  // With node_modules present the expected command has no "npm install" step.
  temp.mkdir("workspace/W/node_modules");
  const ordered_json answer = target();
  // Comparing the dumps checks the order of the keys as well as their values. The url is copied
  // from the answer because its port is not known beforehand; the expectations below check its
  // form.
  EXPECT_EQ(answer.dump(),
            ordered_json({{"url", answer["url"]},
                          {"root", "dist"},
                          {"dev", {{"dir", ""}, {"command", "cd '" + dir() + "' && npm run dev"}}},
                          {"managed", nullptr}})
                .dump());
  EXPECT_TRUE(std::string(answer["url"]).starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(std::string(answer["url"]).ends_with("/"));
  EXPECT_TRUE(parse_reply(get(port_of(answer), "/")).body.starts_with("<p>built</p>"));
}

TEST_F(PreviewTarget, Cases) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    // Null means there is nothing static to serve, while "" means the asked folder itself is the
    // root. dev_dir below makes the same distinction.
    ordered_json root;  // expected "root"
    ordered_json dev_dir;
    // Only the end is compared, because the command starts with the path of the temporary folder.
    // It stays unused when dev_dir is null.
    std::string command_end;  // the end of dev.command when dev_dir is set
  };
  // A development project's own index.html is not served as it stands: the first case has one and
  // still expects a null root. The same file becomes the root once package.json is absent,
  // unreadable as JSON or without a usable script.
  const std::vector<Case> cases = {
      {"dev project without a build", {{"package.json", kDevPackage}, {"index.html", "x"}}, nullptr, "",
       "&& npm install && npm run dev"},
      {"build folder", {{"package.json", kDevPackage}, {"build/index.html", "x"}}, "build", "", "npm run dev"},
      {"only index.html", {{"index.html", "x"}}, "", nullptr, ""},
      {"only public/index.html", {{"public/index.html", "x"}}, "public", nullptr, ""},
      {"dev as a number, start as a text", {{"package.json", R"({"scripts":{"dev":1,"start":"node s"}})"}}, nullptr,
       "", "npm install && npm run start"},
      {"neither script: the search goes on",
       {{"package.json", R"({"scripts":{"build":"vite build"}})"}, {"public/index.html", "x"}}, "public", nullptr,
       ""},
      {"package.json that is not JSON", {{"package.json", "{"}, {"index.html", "x"}}, "", nullptr, ""},
      {"scripts not an object", {{"package.json", R"({"scripts":["dev"]})"}, {"index.html", "x"}}, "", nullptr, ""},
      {"app in a subfolder", {{"web/package.json", kDevPackage}, {"web/dist/index.html", "x"}}, "web/dist", "web",
       "npm run dev"},
      {"never candidates",
       {{"dist/index.html", "x"},
        {"build/index.html", "x"},
        {"node_modules/index.html", "x"},
        {"venv/index.html", "x"},
        {"__pycache__/index.html", "x"},
        {".cache/index.html", "x"}},
       nullptr, nullptr, ""},
      {"nothing", {}, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, so that each answer rests on its own files. The
    // fixture's PreviewState lives on through the loop, so a server started for W in one case is
    // still known in the next.
    fs::remove_all(dir());
    temp.mkdir("workspace/W");
    for (const auto& [path, content] : c.files) write(path, content);
    const ordered_json answer = target();
    EXPECT_EQ(answer["root"], c.root) << c.name;
    EXPECT_EQ(answer["url"].is_null(), c.root.is_null()) << c.name;
    if (c.dev_dir.is_null()) {
      EXPECT_TRUE(answer["dev"].is_null()) << c.name;
    } else {
      EXPECT_EQ(answer["dev"]["dir"], c.dev_dir) << c.name;
      EXPECT_TRUE(std::string(answer["dev"]["command"]).ends_with(c.command_end)) << c.name << ": " << answer.dump();
    }
    EXPECT_TRUE(answer["managed"].is_null()) << c.name;
  }
}

TEST_F(PreviewTarget, NewestSubfolderWinsThenName) {
  // The folders are made in neither name nor time order, so the order of creation cannot produce
  // the expected result by chance.
  for (const std::string name : {"b", "a", "c"}) {
    write(name + "/package.json", kDevPackage);
    temp.mkdir("workspace/W/" + name + "/node_modules");
  }
  // Set last, since making node_modules has just renewed the folders' times. a and b tie at 10
  // ahead of c at 5, so the name decides for a; raising c to 20 then makes it the newest.
  set_time("a", 10);
  set_time("b", 10);
  set_time("c", 5);
  EXPECT_EQ(target()["dev"]["dir"], "a");
  set_time("c", 20);
  EXPECT_EQ(target()["dev"]["dir"], "c");
  EXPECT_EQ(target()["dev"]["command"], "cd '" + dir() + "/c' && npm run dev");
}

TEST_F(PreviewTarget, BackslashBesideAQuoteIsKeptInTheCommandLine) {
  // On disk the folder is called it\'s, as the C++ literal spends one backslash on escaping the
  // other.
  write("it\\'s/package.json", kDevPackage);
  const ordered_json answer = target();
  EXPECT_EQ(answer["dev"]["dir"], "it/'s");  // shown with "/" for the page
  // Inside single quotes the shell takes a backslash literally, but a quote ends the text. So the
  // quote is written as '\'' (close, escaped quote, reopen), and the backslash before it stays
  // single.
  EXPECT_EQ(answer["dev"]["command"], "cd '" + dir() + "/it\\'\\''s' && npm install && npm run dev");
  // The line still names the folder: the shell reads it back as written.
  const std::string line = answer["dev"]["command"];
  // Cuts the line at its first " && ", so only the cd part runs, followed by pwd; npm is never
  // called.
  auto shown = process::run_capture({.argv = {"/bin/sh", "-c", line.substr(0, line.find(" && ")) + " && pwd"}});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->stdout_text, dir() + "/it\\'s\n");
}

TEST_F(PreviewTarget, LinkToAFolderIsNoCandidate) {
  temp.write("elsewhere/index.html", "x");
  // index.html can be reached through the link, so the null root below is not due to a missing
  // file.
  fs::create_directory_symlink(temp / "elsewhere", temp / "workspace/W/site");
  const ordered_json answer = target();
  EXPECT_TRUE(answer["root"].is_null());
}

TEST_F(PreviewTarget, RootLinkedOutOfTheActivityIsNeverServed) {
  struct Case {
    std::string name;
    std::string link;  // the name in W that links out
    std::vector<std::pair<std::string, std::string>> files;
    ordered_json root;  // expected "root"
  };
  // In the second case the refusal of dist does not end the search: the real build folder beside
  // it is still chosen.
  const std::vector<Case> cases = {
      {"dist", "dist", {{"package.json", kDevPackage}}, nullptr},
      {"dist out, build in", "dist", {{"package.json", kDevPackage}, {"build/index.html", "x"}}, "build"},
      {"build", "build", {{"package.json", kDevPackage}}, nullptr},
      {"public", "public", {}, nullptr},
  };
  for (const auto& c : cases) {
    Folder outside;
    outside.write("index.html", "<p>private</p>");
    // remove_all deletes a symbolic link itself and does not follow it, so the link of the
    // previous case goes without touching its target.
    fs::remove_all(temp / "workspace/W");
    temp.mkdir("workspace/W");
    for (const auto& [name, content] : c.files) write(name, content);
    fs::create_directory_symlink(outside.path(), temp / ("workspace/W/" + c.link));
    const ordered_json answer = target();
    EXPECT_EQ(answer["root"], c.root) << c.name;
    // An answer may still carry a url when another root was found, so what is served there must
    // not be the outside page.
    if (!answer["url"].is_null()) {
      EXPECT_EQ(parse_reply(get(port_of(answer), "/")).body.find("private"), std::string::npos) << c.name;
    }
  }
}

// A command in the activity swaps a candidate subfolder for a link to a
// folder outside, again and again, while the search runs: the search never
// reads what lies outside (the outside folder's package.json would make the
// subfolder a development project). Either way of confining is tried.
TEST_F(PreviewTarget, CandidateSwappedForALinkOutIsNeverReadOutside) {
  temp.write("home-folder/package.json", kDevPackage);
  temp.write("home-folder/dist/index.html", "<p>private</p>");
  temp.write("home-folder/index.html", "<p>private</p>");
  // The real subfolder holds neither a package.json nor an index.html, so a dev or root found
  // below can only have come from the folder outside.
  write("sub/readme.txt", "no app here");
  for (const auto& item : test_support::kConfiningWays) {
    SCOPED_TRACE(item.name);
    const test_support::ConfineBy confined(item);
    // Swaps for as long as this object lives, which is one round of the loop. The spare path
    // carries the way's name, so the rounds do not share one.
    test_support::Swapper racer(temp / "workspace/W/sub", temp / "home-folder", temp / (std::string("spare-") + item.name),
                                test_support::Swapper::When::again_and_again);
    // Whether a swap falls in the middle of a search is a matter of timing, hence the many tries.
    // One wrong result ends the test at once.
    for (int search = 0; search < 2000; ++search) {
      const Found found = find(dir());
      ASSERT_FALSE(found.dev) << "search " << search << ": " << found.dev->string();
      ASSERT_FALSE(found.root) << "search " << search << ": " << found.root->string();
    }
  }
}

TEST_F(PreviewTarget, RootChangesOnTheSamePort) {
  write("index.html", "<p>top</p>");
  write("public/index.html", "<p>public</p>");
  const ordered_json first = target();
  EXPECT_EQ(first["root"], "");
  EXPECT_EQ(target()["url"], first["url"]);
  // With the top index.html gone the next candidate is public. The url must not change, so the
  // running server is given the new root rather than being replaced.
  fs::remove(temp / "workspace/W/index.html");
  const ordered_json second = target();
  EXPECT_EQ(second["root"], "public");
  EXPECT_EQ(second["url"], first["url"]);
  EXPECT_TRUE(parse_reply(get(port_of(second), "/")).body.starts_with("<p>public</p>"));

  // Nothing static any more: the answer says null, the server keeps its root.
  fs::remove(temp / "workspace/W/public/index.html");
  const ordered_json third = target();
  EXPECT_TRUE(third["url"].is_null());
  EXPECT_TRUE(third["root"].is_null());
  EXPECT_EQ(parse_reply(get(port_of(second), "/")).status, 404);
  write("public/index.html", "<p>back</p>");
  EXPECT_EQ(target()["url"], first["url"]);
}

TEST_F(PreviewTarget, FolderSpellingsReachOneServer) {
  write("index.html", "x");
  const ordered_json plain = target(dir());
  EXPECT_EQ(target(dir() + "/")["url"], plain["url"]);
  EXPECT_EQ(target(dir() + "/")["root"], "");
  // Counted before the link is asked for, since that request is expected to get a server of its
  // own.
  EXPECT_EQ(previews.server_count(), 1u);
  // A link to the folder is another key.
  fs::create_directory_symlink(temp / "workspace/W", temp / "workspace/link");
  EXPECT_NE(target((temp / "workspace/link").string())["url"], plain["url"]);
}

TEST_F(PreviewTarget, CallsAtOnceStartOneServer) {
  write("index.html", "<p>once</p>");
  // All calls are launched before the first result is awaited; waiting inside the launching loop
  // would run them one after another. The spellings differ only in closing slashes, so they must
  // share one server.
  std::vector<std::future<ordered_json>> calls;
  for (const std::string& folder : {dir(), dir() + "/", dir() + "//", dir()}) {
    calls.push_back(std::async(std::launch::async, [this, folder] { return target(folder); }));
  }
  std::vector<ordered_json> answers;
  for (auto& call : calls) answers.push_back(call.get());
  for (const ordered_json& answer : answers) EXPECT_EQ(answer["url"], answers.front()["url"]);
  EXPECT_EQ(previews.server_count(), 1u);
  EXPECT_TRUE(parse_reply(get(port_of(answers.front()), "/")).body.starts_with("<p>once</p>"));
}

TEST_F(PreviewTarget, OutsideTheWorkspaceIsRefused) {
  temp.write("outside/index.html", "x");
  // The first folder exists but lies beside the workspace; the second would lie inside it but does
  // not exist. Both get the same error, and no server may be started for either.
  for (const std::string& folder : {(temp / "outside").string(), (temp / "workspace/missing").string()}) {
    auto answer = preview_target(previews, dev_servers, folder);
    ASSERT_FALSE(answer) << folder;
    EXPECT_EQ(answer.error(), "작업 폴더가 아니에요");
  }
  EXPECT_EQ(previews.server_count(), 0u);
}

TEST_F(PreviewTarget, ManagedServerIsReported) {
  write("index.html", "x");
  auto app = std::make_shared<devserver::DevApp>(fs::path(dir()), fs::path("/runtimes"),
                                                 devserver::EnvPairs{},
                                                 nullptr);
  // The state is filled in by hand so that the whole report is known. No message is set, and it is
  // expected as null.
  app->inner.status = devserver::DevStatus::running;
  app->inner.url = "http://localhost:5173/";
  app->inner.log = {"ready"};
  dev_servers.find_or_make(dir() + "/", [&] { return app; });  // the same folder, spelt another way
  const ordered_json answer = target();
  EXPECT_EQ(answer["managed"].dump(),
            R"({"status":"running","url":"http://localhost:5173/","message":null,"log":["ready"]})");
  // A managed server does not displace the static root: both are reported in the same answer.
  EXPECT_EQ(answer["root"], "");
}

TEST(DevCommand, QuotesTheFolder) {
  struct Case {
    std::string name;
    std::string folder;
    std::string expected;
  };
  Folder temp;
  const std::string base = temp.path().string();
  const std::vector<Case> cases = {
      {"blank", base + "/a b", "cd '" + base + "/a b' && npm install && npm run dev"},
      {"single quote", base + "/it's", "cd '" + base + "/it'\\''s' && npm install && npm run dev"},
      {"backslash beside the quote", base + "/a\\'b", "cd '" + base + "/a\\'\\''b' && npm install && npm run dev"},
      {"missing folder", base + "/none", "cd '" + base + "/none' && npm install && npm run dev"},
  };
  for (const auto& c : cases) {
    // For the missing folder only the base is made, so the command is built for a path that does
    // not exist. None of the folders has a package.json yet, and the expected command falls back
    // to "npm install" and the dev script.
    fs::create_directories(c.folder == base + "/none" ? base : c.folder);
    EXPECT_EQ(dev_command(c.folder), c.expected) << c.name;
  }
  // Reuses the folder made by the loop's first case. Now node_modules drops the install step, and
  // a package.json with only a start script changes the command to "npm run start".
  temp.mkdir("a b/node_modules");
  temp.write("a b/package.json", R"({"scripts":{"start":"node s"}})");
  EXPECT_EQ(dev_command(base + "/a b"), "cd '" + base + "/a b' && npm run start");
}

TEST(ShownRelative, Cases) {
  struct Case {
    std::string path;
    std::string folder;
    std::string expected;
  };
  // Doubled and closing slashes do not count, so "/w/a//web/dist" under "/w//a" gives "web/dist".
  // The byte 0xFF is not valid UTF-8 and becomes the replacement character U+FFFD. A path outside
  // the folder gives "", the same as the folder itself, so the result alone cannot tell the two
  // apart.
  const std::vector<Case> cases = {
      {"/w/a", "/w/a", ""},
      {"/w/a/", "/w/a", ""},
      {"/w/a/dist", "/w/a/", "dist"},
      {"/w/a//web/dist", "/w//a", "web/dist"},
      {"/w/a/we\\b", "/w/a", "we/b"},
      {"/w/a/\xff", "/w/a", "\xEF\xBF\xBD"},
      {"/other", "/w/a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_relative(c.path, c.folder), c.expected) << c.path;
}

}  // namespace
}  // namespace orvane::preview
