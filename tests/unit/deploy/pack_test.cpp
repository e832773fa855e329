// deploy::pack on real folders: what goes in, in which order, with which
// header values; read back with libarchive and with the system's tar.
#include "deploy/pack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive.h"
#include "deploy/gzip_writer.h"
#include "support/files.h"
#include "support/swapper.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using deploy_test::names_of;
using deploy_test::read_archive;
using deploy_test::TarEntry;
using test_support::write_text;

// The smallest build folder that pack accepts: an index page and a server script. It sits one
// level below the temporary folder, so tests can place files beside it that are outside the build
// yet still in the test's own space.
struct Dist {
  files::TempDir temp = *files::TempDir::create("orvane-pack-");
  // Uses temp, so it has to stay declared after it: members are initialised in the order of their
  // declaration.
  fs::path dist = temp.path() / "dist";
  Dist() {
    write_text(dist / "public/index.html", "<!doctype html><p>hi</p>");
    write_text(dist / "server.js", "console.log('server');\n");
  }
  fs::path operator/(const std::string& relative) const { return dist / relative; }
};

// Entry names below `folder` in the order the file system lists them.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  // directory_iterator promises no order, so the tests that depend on the order read it from the
  // disk they run on instead of writing it down.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

const TarEntry* find_entry(const std::vector<TarEntry>& entries, const std::string& name) {
  // The pointer leads into the vector that was passed in and is valid only as long as that vector
  // lives unchanged. A missing name gives null, so tests where the entry may be absent assert on
  // the pointer first.
  auto found = std::find_if(entries.begin(), entries.end(), [&](const TarEntry& entry) { return entry.name == name; });
  return found == entries.end() ? nullptr : &*found;
}

// The files outside public/ show that pack works from a fixed choice, the public tree and
// server.js, rather than from all that the build folder holds.
TEST(Pack, PublicTreeThenServerAndNothingElse) {
  Dist dist;
  write_text(dist / "public/assets/app.js", "let a = 1;\n");
  write_text(dist / "public/assets/app.css", "p{}\n");
  write_text(dist / "extra.txt", "not shipped");
  write_text(dist / "other/file.txt", "not shipped either");
  auto archive = deploy::pack(dist.dist);
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

  const auto entries = read_archive(*archive);
  const auto names = names_of(entries);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "public/");
  EXPECT_EQ(names.back(), "server.js");
  EXPECT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
  for (const auto& name : names) {
    EXPECT_TRUE(name == "server.js" || name.starts_with("public/")) << name;
  }
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.uid, 0);
    EXPECT_EQ(entry.gid, 0);
    EXPECT_EQ(entry.uname, "");
    EXPECT_EQ(entry.gname, "");
    // One fixed time is stored for every entry, whatever the disk says. SameTreeGivesSameBytes
    // depends on it, and SystemTarListsIt looks for the day it falls on.
    EXPECT_EQ(entry.mtime, 1153704088);
    // Holds in both directions: a folder has the trailing slash, and nothing else does.
    EXPECT_EQ(entry.name.ends_with("/"), entry.type == AE_IFDIR);
  }
  EXPECT_EQ(find_entry(entries, "public/assets/app.js")->content, "let a = 1;\n");
  EXPECT_EQ(find_entry(entries, "server.js")->content, "console.log('server');\n");
  EXPECT_EQ(find_entry(entries, "public/index.html")->size, 24);
}

// Depth first, a folder before what it holds, siblings in the reverse of
// the listing order.
TEST(Pack, SiblingsComeInReverseListingOrder) {
  Dist dist;
  for (const char* name : {"b.txt", "a.txt", "d.txt"}) write_text(dist / "public" / name, name);
  write_text(dist / "public/c/inner.txt", "inner");
  const auto names = names_of(read_archive(*deploy::pack(dist.dist)));

  std::vector<std::string> expected = {"public/"};
  auto top = listing(dist / "public");
  // The listing is read after all files are written, so it includes index.html from Dist, and the
  // expected order covers it too.
  std::reverse(top.begin(), top.end());
  for (const auto& name : top) {
    expected.push_back("public/" + name + (name == "c" ? "/" : ""));
    // What the folder holds follows it at once, before the next sibling; collecting the folders
    // first and their contents later would fail here.
    if (name == "c") expected.push_back("public/c/inner.txt");
  }
  expected.push_back("server.js");
  EXPECT_EQ(names, expected);
}

// The null times given to utimensat set server.js to the current time between the two packs. Equal
// bytes then mean that neither the file's time nor the time of packing gets into the archive.
TEST(Pack, SameTreeGivesSameBytes) {
  Dist dist;
  write_text(dist / "public/assets/app.js", std::string(100000, 'x'));
  auto first = deploy::pack(dist.dist);
  ::utimensat(AT_FDCWD, (dist / "server.js").c_str(), nullptr, 0);  // a newer time changes nothing
  auto second = deploy::pack(dist.dist);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
}

// Only two modes are stored, and the owner's execute bit chooses between them for files: 0744
// becomes 0755, while 0654, executable for the group alone, becomes 0644. A folder gets 0755 even
// when it is 0700 on disk.
TEST(Pack, ModesAreFolderOrExecutableOrPlain) {
  Dist dist;
  struct Case {
    const char* name;
    mode_t on_disk;
    mode_t stored;
  } cases[] = {
      {"public/run.sh", 0744, 0755},  {"public/plain.txt", 0600, 0644}, {"public/group-exec", 0654, 0644},
      {"public/all.bin", 0777, 0755}, {"public/private", 0700, 0755},
  };
  for (const auto& item : cases) {
    if (std::string(item.name) == "public/private") {
      fs::create_directories(dist / item.name);
    } else {
      write_text(dist / item.name, "x");
    }
    ::chmod((dist / item.name).c_str(), item.on_disk);
  }
  const auto entries = read_archive(*deploy::pack(dist.dist));
  for (const auto& item : cases) {
    // Folders are stored with a trailing slash, so the lookup name needs one although the path on
    // disk has none.
    const std::string name = std::string(item.name) + (std::string(item.name) == "public/private" ? "/" : "");
    const TarEntry* entry = find_entry(entries, name);
    ASSERT_TRUE(entry) << name;
    EXPECT_EQ(entry->permissions, item.stored) << name;
  }
  EXPECT_EQ(find_entry(entries, "public/")->permissions, 0755u);
}

// The name field of a tar header holds 100 bytes. The two files test a name that just fills it (7
// + 93) and one that doesn't fit (7 + 113), since an off-by-one at the limit would cut or misread
// the name.
TEST(Pack, LongNamesUseTheLongNameRecord) {
  Dist dist;
  const std::string long_name = "public/" + std::string(113, 'n');  // 120 bytes
  const std::string exact = "public/" + std::string(93, 'e');       // 100 bytes: fits the field
  write_text(dist / long_name, "long");
  write_text(dist / exact, "exact");
  // The trailing slash counts towards the length, so this folder's stored name has 7 + 150 + 1 =
  // 158 bytes.
  fs::create_directories(dist / ("public/" + std::string(150, 'f')));
  const auto archive = *deploy::pack(dist.dist);
  const auto entries = read_archive(archive);
  ASSERT_TRUE(find_entry(entries, long_name));
  EXPECT_EQ(find_entry(entries, long_name)->content, "long");
  EXPECT_EQ(find_entry(entries, exact)->content, "exact");
  EXPECT_TRUE(find_entry(entries, "public/" + std::string(150, 'f') + "/"));
}

// The limit for links is the build folder, not public/: both targets lie outside public/ but
// inside dist. What gets stored is a real folder or file under the link's name, with the target's
// content and no link entry.
TEST(Pack, LinksInsideTheBuildFolderAreFollowed) {
  Dist dist;
  write_text(dist / "elsewhere/shared/logo.svg", "<svg/>");
  write_text(dist / "elsewhere/readme.txt", "read me");
  fs::create_directory_symlink(dist / "elsewhere/shared", dist / "public/shared");
  // A relative target is resolved from the folder that holds the link, so this one climbs from
  // public/ to dist.
  fs::create_symlink("../elsewhere/readme.txt", dist / "public/readme.txt");
  const auto entries = read_archive(*deploy::pack(dist.dist));
  ASSERT_TRUE(find_entry(entries, "public/shared/"));
  EXPECT_EQ(find_entry(entries, "public/shared/")->type, AE_IFDIR);
  ASSERT_TRUE(find_entry(entries, "public/shared/logo.svg"));
  EXPECT_EQ(find_entry(entries, "public/shared/logo.svg")->content, "<svg/>");
  ASSERT_TRUE(find_entry(entries, "public/readme.txt"));
  EXPECT_EQ(find_entry(entries, "public/readme.txt")->type, AE_IFREG);
  EXPECT_EQ(find_entry(entries, "public/readme.txt")->content, "read me");
}

// Following any of these links would never end. Each has a relative target: "../.." from
// public/a/b, for example, is public/ itself, which the walk is still inside.
TEST(Pack, LinksBackIntoTheWalkAreRefused) {
  struct Case {
    const char* name;
    const char* link;
    const char* target;
  } cases[] = {
      {"to the public folder", "public/again", "."},
      {"to the dist folder above public", "public/up", ".."},
      {"to a folder above", "public/a/b/up", "../.."},
      {"to itself", "public/self", "self"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Dist dist;
    fs::create_directories(dist / "public/a/b");
    fs::create_symlink(item.target, dist / item.link);
    auto archive = deploy::pack(dist.dist);
    ASSERT_FALSE(archive);
    // A link to itself can't be resolved at all, so the error comes from looking up its metadata
    // and not from the loop check.
    if (std::string(item.name) == "to itself") {
      EXPECT_NE(archive.error().find("when getting metadata for"), std::string::npos) << archive.error();
    } else if (std::string(item.name) == "to the dist folder above public") {
      // dist is walked once; its own public folder is the loop.
      EXPECT_EQ(archive.error(), (dist / "public/up/public").string() + ": link loop");
    } else {
      EXPECT_EQ(archive.error(), (dist / item.link).string() + ": link loop");
    }
  }
}

// Links that reach one folder by two ways would store it twice, and links
// that fan out (two per level to the next folder) store the last folder 2^n
// times: a folder is packed once, and one reached again is refused naming
// both ways. A file reached twice is stored twice, as before.
TEST(Pack, AFolderReachedAgainThroughALinkIsRefused) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& dist);
    const char* again;  // "" when it packs
    // When both names are null, a refusal is expected but its two paths are not checked: with this
    // many links, which folder is met again first depends on the listing order.
    const char* first;
  } cases[] = {
      {"two links to one folder outside public",
       [](const fs::path& dist) {
         write_text(dist / "shared/x.txt", "x");
         fs::create_directory_symlink("../shared", dist / "public/one");
         fs::create_directory_symlink("../shared", dist / "public/two");
       },
       "public/one", "public/two"},
      {"a link to a folder public holds too",
       [](const fs::path& dist) {
         write_text(dist / "public/v2/app.js", "v2");
         fs::create_directory_symlink("v2", dist / "public/latest");
       },
       "public/latest", "public/v2"},
      {"two links per level to the next folder, 24 levels",
       [](const fs::path& dist) {
         // Each folder holds two links to the next one, so following them all from d0 would reach
         // d24 by 2^24 ways, about 16.8 million copies from only 25 small folders. The test ends
         // quickly only if the second visit to a folder is refused.
         for (int level = 0; level <= 24; ++level) {
           const fs::path folder = dist / "public" / ("d" + std::to_string(level));
           write_text(folder / "page.html", "<p>" + std::to_string(level) + "</p>");
           if (level == 24) continue;
           for (const char* link : {"a", "b"}) {
             fs::create_directory_symlink("../d" + std::to_string(level + 1), folder / link);
           }
         }
       },
       nullptr, nullptr},
      {"two links to one file",
       [](const fs::path& dist) {
         write_text(dist / "shared.js", "shared");
         fs::create_symlink("../shared.js", dist / "public/one.js");
         fs::create_symlink("../shared.js", dist / "public/two.js");
       },
       "", ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Dist dist;
    item.make(dist.dist);
    auto archive = deploy::pack(dist.dist);
    // The null check has to come first, since building a std::string from a null pointer is
    // undefined.
    if (item.again && std::string(item.again).empty()) {
      ASSERT_TRUE(archive) << archive.error();
      const auto entries = read_archive(*archive);
      EXPECT_EQ(find_entry(entries, "public/one.js")->content, "shared");
      EXPECT_EQ(find_entry(entries, "public/two.js")->content, "shared");
      continue;
    }
    ASSERT_FALSE(archive) << "packed " << archive->size() << " bytes";
    const std::string ending = ", reached through a link; a folder is packed only once";
    ASSERT_TRUE(archive.error().ends_with(ending)) << archive.error();
    if (item.again) {
      // Either way may come first: siblings go in the reverse of the listing order.
      const std::string one = (dist / item.again).string(), two = (dist / item.first).string();
      EXPECT_TRUE(archive.error() == one + " is the folder " + two + " again" + ending ||
                  archive.error() == two + " is the folder " + one + " again" + ending)
          << archive.error();
    }
  }
}

// The bounds count every entry, and the headers with the contents: a flood of
// empty files is refused as a huge file is, before the archive grows past
// what memory should hold.
TEST(Pack, BoundsCountEntriesAndHeaders) {
  // An empty file still costs a 512-byte tar header. The bound of 1 << 20 bytes equals 2048 such
  // headers, so 2100 empty files go past it while 1900 stay below, although neither set holds any
  // content.
  struct Case {
    const char* name;
    int empty_files;  // in public/many
    deploy::PackBounds bounds;
    const char* refused;  // the text's start, "" when it packs
  } cases[] = {
      {"past the default count of entries", 50'000, {}, "the build output has more than 50000 files and folders (at "},
      {"past a smaller count", 120, {.entries = 100}, "the build output has more than 100 files and folders (at "},
      {"exactly at the count", 96, {.entries = 100}, ""},  // public/, index.html, many/, 96 files, server.js
      {"headers past the size", 2100, {.bytes = 1 << 20}, "the build output is over 1 MiB ("},
      {"headers within the size", 1900, {.bytes = 1 << 20}, ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Dist dist;
    fs::create_directories(dist / "public/many");
    for (int file = 0; file < item.empty_files; ++file) {
      const fs::path path = dist / ("public/many/" + std::to_string(file));
      // The temporary Fd lasts only for this statement, so descriptors don't pile up over 50,000
      // files.
      ASSERT_TRUE(Fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644))) << path;
    }
    auto archive = deploy::pack(dist.dist, item.bounds);
    if (std::string(item.refused).empty()) {
      ASSERT_TRUE(archive) << archive.error();
      EXPECT_EQ(read_archive(*archive).size(), static_cast<std::size_t>(item.empty_files) + 4);
      continue;
    }
    ASSERT_FALSE(archive) << "packed " << archive->size() << " bytes";
    EXPECT_TRUE(archive.error().starts_with(item.refused)) << archive.error();
    EXPECT_TRUE(archive.error().ends_with("; it is not deployed")) << archive.error();
    // The refusal also names a path below public/, which shows the reader where the flood of files
    // lies.
    EXPECT_NE(archive.error().find((dist / "public/").string()), std::string::npos) << archive.error();
  }
}

// A link whose target lies outside the build folder is never followed: a
// link the team's repository brought in would otherwise ship the files it
// points to. The pack fails naming the link.
TEST(Pack, LinksThatLeaveTheBuildFolderAreRefused) {
  // The cases put the link at each level: inside public/, at the two required files, at public/
  // and at dist itself. Checking only the links met during the walk would miss the last ones.
  struct Case {
    const char* name;
    const char* link;    // below the folder holding dist
    const char* target;  // "{outside}" stands for the outside folder
    bool folder;
  } cases[] = {
      {"a folder, absolute", "dist/public/leak", "{outside}", true},
      {"a file, climbing out", "dist/public/a/secret.txt", "../../../outside/secret.txt", false},
      {"through a link inside to one outside", "dist/public/b", "../c", true},
      {"server.js", "dist/server.js", "{outside}/secret.txt", false},
      {"index.html", "dist/public/index.html", "{outside}/secret.txt", false},
      {"the public folder", "dist/public", "{outside}", true},
      {"the build folder itself", "dist", "{outside}", true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Dist dist;
    const fs::path outside = dist.temp.path() / "outside";
    write_text(outside / "secret.txt", "secret");
    write_text(outside / "index.html", "<p>outside</p>");  // the public folder's stand-in
    // Together with server.js this makes the outside folder a complete build. When dist itself is
    // the link, the required files are found through it, so the refusal can only come from the
    // link check.
    write_text(outside / "public/index.html", "<p>outside</p>");
    write_text(outside / "server.js", "outside");
    fs::create_directories(dist / "public/a");
    // In the case with "../c", public/b points to this link, which stays inside dist, and only
    // this one leaves it. The target has to be followed to its end, but the error names public/b
    // and its own text "../c".
    fs::create_directory_symlink(outside, dist / "c");
    std::string target = item.target;
    // "{outside}" has 9 characters, so "{outside}/secret.txt" becomes the outside folder's path
    // followed by "/secret.txt".
    if (target.starts_with("{outside}")) target = outside.string() + target.substr(9);
    // Clears the place for the link: a file, the public folder or, in the last case, the whole
    // build. Where nothing exists yet, remove_all does nothing and reports no error.
    fs::remove_all(dist.temp.path() / item.link);
    if (item.folder) fs::create_directory_symlink(target, dist.temp.path() / item.link);
    else fs::create_symlink(target, dist.temp.path() / item.link);
    auto archive = deploy::pack(dist.dist);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), std::string(item.link) + " is a link to " + target +
                                   ", outside the build folder; a link that leaves it is not deployed");
  }
}

// All these cases give the same text, so it does not tell which of the two files is missing. A
// folder named server.js and a link to nothing count as missing, because a regular file has to be
// found at the end of the path.
TEST(Pack, RequiresIndexAndServer) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& dist);
  } cases[] = {
      {"no server.js", [](const fs::path& dist) { fs::remove(dist / "server.js"); }},
      {"no index.html", [](const fs::path& dist) { fs::remove(dist / "public/index.html"); }},
      {"server.js is a folder",
       [](const fs::path& dist) {
         fs::remove(dist / "server.js");
         fs::create_directory(dist / "server.js");
       }},
      {"index.html is a broken link",
       [](const fs::path& dist) {
         fs::remove(dist / "public/index.html");
         fs::create_symlink("missing.html", dist / "public/index.html");
       }},
      {"no dist at all", [](const fs::path& dist) { fs::remove_all(dist); }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Dist dist;
    item.change(dist.dist);
    auto archive = deploy::pack(dist.dist);
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error(), "the build has no dist/public/index.html or dist/server.js");
  }
  Dist linked;  // both present through links
  write_text(linked / "real.js", "real");
  fs::remove(linked / "server.js");
  fs::create_symlink("real.js", linked / "server.js");
  auto archive = deploy::pack(linked.dist);
  ASSERT_TRUE(archive) << archive.error();
  // The vector is a temporary that lives until the whole expression ends, so the pointer from
  // find_entry is still valid when the content is compared.
  EXPECT_EQ(find_entry(read_archive(*archive), "server.js")->content, "real");
}

TEST(Pack, SpecialFiles) {
  Dist dist;
  // No writer ever opens this pipe, so an ordinary blocking open for reading would hang; pack has
  // to store it without waiting for content.
  ASSERT_EQ(::mkfifo((dist / "public/pipe").c_str(), 0644), 0);
  auto archive = deploy::pack(dist.dist);
  ASSERT_TRUE(archive) << archive.error();
  const auto entries = read_archive(*archive);
  ASSERT_TRUE(find_entry(entries, "public/pipe"));
  EXPECT_EQ(find_entry(entries, "public/pipe")->type, AE_IFIFO);
  EXPECT_EQ(find_entry(entries, "public/pipe")->size, 0);

  // A socket cannot be stored.
  const fs::path socket_path = dist / "public/sock";
  Fd socket_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address holds the path in a short fixed array. The strict comparison leaves room for the
  // closing zero, which the zeroed structure already provides.
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::copy_n(socket_path.c_str(), socket_path.string().size(), address.sun_path);
  // It is bind that creates the socket file in public/, so the pack below has to come after it.
  ASSERT_EQ(::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto refused = deploy::pack(dist.dist);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), socket_path.string() + ": socket can not be archived");
}

TEST(Pack, UnreadableFileFailsWithTheSystemsText) {
  // Root may read a file whatever its permission bits say, so the pack would succeed and the test
  // would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Dist dist;
  write_text(dist / "public/secret.txt", "x");
  ::chmod((dist / "public/secret.txt").c_str(), 0);
  auto archive = deploy::pack(dist.dist);
  ASSERT_FALSE(archive);
  // The text of the system stands alone here, without the path that the link and socket errors
  // carry.
  EXPECT_EQ(archive.error(), "Permission denied");
}

// The system's own tar reads the archive as we meant it.
TEST(Pack, SystemTarListsIt) {
  Dist dist;
  // At 7 + 130 + 4 = 141 bytes the name doesn't fit the header field, so tar also has to
  // understand the long-name record.
  write_text(dist / ("public/" + std::string(130, 'z') + ".txt"), "z");
  const auto archive = *deploy::pack(dist.dist);
  const fs::path file = dist.temp.path() / "app.tar.gz";
  ASSERT_TRUE(files::write_file(file, archive));
  process::Command command;
  command.argv = {"tar", "--numeric-owner", "-tvzf", file.string()};
  command.env = process::current_environment();
  // tar prints times in the local zone. The stored time is 4888 seconds past midnight UTC, so a
  // zone two hours to the west would show the day before. An inherited TZ is removed first so that
  // the variable is not in the list twice.
  std::erase_if(*command.env, [](const auto& pair) { return pair.first == "TZ"; });
  command.env->emplace_back("TZ", "UTC");
  auto output = process::run_capture(command);
  ASSERT_TRUE(output) << output.error();
  ASSERT_TRUE(output->status.success()) << output->stderr_text;
  EXPECT_NE(output->stdout_text.find("drwxr-xr-x 0/0"), std::string::npos) << output->stdout_text;
  EXPECT_NE(output->stdout_text.find("-rw-r--r-- 0/0"), std::string::npos) << output->stdout_text;
  EXPECT_NE(output->stdout_text.find("2006-07-24"), std::string::npos) << output->stdout_text;
  EXPECT_NE(output->stdout_text.find("public/" + std::string(130, 'z') + ".txt"), std::string::npos);
  // tar reports oddities in an archive here even when it can still read it, so silence is part of
  // the check.
  EXPECT_EQ(output->stderr_text, "");
}

// A command running beside the pack swaps a folder of the build for a link
// to a folder outside while the packer reads another file: what was listed
// as a folder must never lead the walk outside. Several MB files keep the
// window wide; either way of confining is tried.
TEST(Pack, AFolderSwappedForALinkOutMidWalkNeverShipsWhatLiesOutside) {
  const std::string marker = "OUTSIDE MARKER, never to be deployed";
  for (const auto& item : test_support::kConfiningWays) {
    const test_support::ConfineBy confined(item);
    // The result of the race depends on timing, so each way of confining gets four attempts, each
    // with a fresh build folder.
    for (int attempt = 0; attempt < 4; ++attempt) {
      SCOPED_TRACE(std::string(item.name) + ", attempt " + std::to_string(attempt));
      Dist dist;
      const fs::path outside = dist.temp.path() / "home-folder";
      write_text(outside / "marker.txt", marker);
      write_text(dist / "public/a/marker.txt", "inside");
      // Files until one is packed before `a` (siblings go in the reverse of
      // the listing order).
      for (int file = 0; file < 16; ++file) {
        write_text(dist / ("public/f" + std::to_string(file) + ".bin"), std::string(3 << 20, 'f'));
        const auto names = listing(dist / "public");
        const auto a = std::find(names.begin(), names.end(), "a");
        // Stops once at least three files exist and one of them is listed after a, which means it
        // is packed before it. With 16 files at most, the folder stays below 50 MB.
        if (file >= 2 && std::any_of(a, names.end(), [](const std::string& name) { return name.ends_with(".bin"); })) {
          break;
        }
      }
      std::optional<test_support::Swapper> racer;
      // Started just before the pack, so that the first open it reacts to is the packer's and not
      // one from setting up the files.
      racer.emplace(dist / "public/a", outside, dist.temp.path() / "spare",
                    test_support::Swapper::When::first_other_open);
      const auto archive = deploy::pack(dist.dist);
      // Ends the swapping before the result is judged and before the folders it works on go away
      // with dist.
      racer.reset();
      // Both outcomes are right: a refusal because the link leads outside, or an archive packed
      // from the folder that was listed. A refusal for another reason fails the test.
      if (!archive) {
        EXPECT_NE(archive.error().find("outside the build folder"), std::string::npos) << archive.error();
        continue;
      }
      // Compares the content of every entry and not its name, because the marker would arrive
      // under a name that looks like part of the build.
      for (const auto& entry : read_archive(*archive)) EXPECT_NE(entry.content, marker) << entry.name;
    }
  }
}

TEST(GzipWriter, EmptyAndLargeInputsRoundTrip) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300000}}) {
    auto writer = deploy::GzipWriter::open();
    ASSERT_TRUE(writer);
    std::string input;
    // The pattern runs through all values from 0 to 250 and repeats every 251 bytes, so zero bytes
    // and bytes above 127 pass through the writer too.
    for (std::size_t i = 0; i < size; ++i) input.push_back(static_cast<char>((i * 7919) % 251));
    ASSERT_TRUE(writer->write(input));
    auto bytes = writer->finish();
    ASSERT_TRUE(bytes);
    const files::TempDir temp = *files::TempDir::create();
    ASSERT_TRUE(files::write_file(temp.path() / "x.gz", *bytes));
    process::Command command;
    // The gzip program checks the checksum and length in the trailer, so a wrong trailer fails
    // here even if the data itself unpacks. Size 0 shows that an empty input still gives a
    // complete stream.
    command.argv = {"gzip", "-dc", (temp.path() / "x.gz").string()};
    auto output = process::run_capture(command);
    ASSERT_TRUE(output && output->status.success()) << size;
    EXPECT_EQ(output->stdout_text, input) << size;
  }
}

}  // namespace
}  // namespace orvane
