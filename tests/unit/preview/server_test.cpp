// The preview server against real loopback connections: the Host and method
// checks, paths and their refusals, redirects, the 404 page, content types,
// the size limit, silent clients, the change stamp and re-pointing, and
// replies of every size to slow readers, to readers that leave midway and to
// clients asking for more than one reply.
#include "preview/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "support/narrow_client.h"
#include "support/sanitizers.h"
#include "support/swapper.h"

namespace orvane::preview {
namespace {

using test_support::connect_narrow;
using preview_test::send_request;
using preview_test::Folder;
using preview_test::get;
using preview_test::header;
using preview_test::parse_reply;
using preview_test::Reply;
namespace fs = std::filesystem;

// Tests the preview server over real loopback connections. For each test the fixture writes a
// small site, with a file beside it that must stay out of reach, starts a server on it and keeps
// its port. Most tests fetch a target and compare the parsed reply; those that need odd headers or
// raw bytes write the request themselves. Several change the disk or re-point server.root while
// the server runs and then ask again, which shows what it looks up anew per request.
// PreviewReplySizes adds larger files to the same site to cover the different ways a reply is
// sent.
const std::string kPage = "<html><BODY><h1>hi</h1></BODY></html>";

// A served folder `site` beside a file outside it.
class PreviewServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lies beside the served folder, within reach of "/../secret.txt" and of the link `link-out`
    // if the server let either through.
    base.write("secret.txt", "outside");
    base.write("site/index.html", kPage);
    base.write("site/sub/index.html", "<p>sub</p>");
    base.write("site/app.ts", "let a = 1;");
    base.write("site/LOGO.PNG", "png");
    base.write("site/Makefile", "all:");
    base.write("site/.env", "KEY=1");
    base.write("site/.htaccess", "deny");
    base.write("site/.orvane/chat.json", "[]");
    base.write("site/node_modules/x/index.js", "x");
    base.write("site/café.txt", "accent");
    base.mkdir("site/evil.example");
    base.write("site/evil.example/index.html", "<p>evil</p>");
    // This link leads out of the root and must be refused; the next one stays inside and is served
    // under its target's type.
    fs::create_symlink(base / "secret.txt", base / "site/link-out");
    fs::create_symlink("LOGO.PNG", base / "site/picture");
    auto started = start(root());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a server
    // that did not start.
    ASSERT_TRUE(started) << started.error();
    server = *started;
  }

  fs::path root() const { return base / "site"; }
  Reply fetch(const std::string& target, const std::string& method = "GET") const {
    return parse_reply(get(server.port, target, method));
  }
  std::string port() const { return std::to_string(server.port); }

  Folder base;
  // Members are destroyed in reverse order, so this goes before the folder it serves.
  Server server;
};

TEST_F(PreviewServer, PageGetsTheScriptBeforeTheLastClosingBodyTag) {
  const Reply reply = fetch("/");
  EXPECT_EQ(reply.status, 200);
  // The length counts the page as sent: 37 bytes of kPage and 301 of script make 338.
  EXPECT_EQ(reply.head, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(kPage.size() + kPageScript.size()) +
                            "\r\nCache-Control: no-store\r\nConnection: close");
  EXPECT_EQ(reply.body, "<html><BODY><h1>hi</h1>" + std::string(kPageScript) + "</BODY></html>");
  // orvane_cmd_test.cpp adds this number by hand, so a change to the script has to be made in both
  // places.
  EXPECT_EQ(kPageScript.size(), 301u);
  // An escaped "/" separates segments like a plain one.
  EXPECT_EQ(fetch("/sub%2Findex.html").body, "<p>sub</p>" + std::string(kPageScript));
}

TEST_F(PreviewServer, HeadAnswersTheHeadOfGetWithoutBody) {
  const Reply got = fetch("/");
  const Reply head = fetch("/", "HEAD");
  // HEAD must report the length with the script counted in, although no page is sent.
  EXPECT_EQ(head.head, got.head);
  EXPECT_EQ(head.body, "");
  const Reply file_head = fetch("/app.ts", "HEAD");
  EXPECT_EQ(header(file_head, "Content-Length"), "10");
  EXPECT_EQ(file_head.body, "");
}

TEST_F(PreviewServer, HostChecks) {
  struct Case {
    std::string name;
    std::string host_line;  // empty: no Host line at all
    int status;
  };
  // Any port but the server's own will do; 65535 has no successor, so 1 takes its place.
  const std::string other_port = std::to_string(server.port == 65535 ? 1 : server.port + 1);
  const std::vector<Case> cases = {
      {"loopback address", "Host: 127.0.0.1:" + port(), 200},
      {"localhost in capitals", "Host: LOCALHOST:" + port(), 200},
      {"name in any case, value trimmed", "hOsT:   localhost:" + port() + " \t", 200},
      {"localhost without port", "Host: localhost", 403},
      {"another port", "Host: 127.0.0.1:" + other_port, 403},
      {"ipv6 loopback", "Host: [::1]:" + port(), 403},
      {"another host", "Host: evil.example:" + port(), 403},
      {"no host", "", 403},
      {"host only as a later duplicate", "Host: evil.example\r\nHost: 127.0.0.1:" + port(), 403},
  };
  for (const auto& c : cases) {
    // Built by hand, so that the Host line can be wrong, doubled or left out altogether.
    const std::string request =
        "GET / HTTP/1.1\r\n" + (c.host_line.empty() ? std::string() : c.host_line + "\r\n") + "\r\n";
    const Reply reply = parse_reply(send_request(server.port, request));
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(reply.body, "forbidden") << c.name;
      EXPECT_EQ(header(reply, "Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
  }
  // Refused before the method is looked at: the body comes even for HEAD.
  const Reply head = parse_reply(send_request(server.port, "HEAD / HTTP/1.1\r\nHost: [::1]:" + port() + "\r\n\r\n"));
  EXPECT_EQ(head.status, 403);
  EXPECT_EQ(head.body, "forbidden");
}

TEST_F(PreviewServer, MethodChecks) {
  struct Case {
    std::string method;
    int status;
  };
  // Method names are case-sensitive in HTTP: "get" and "Head" are refused like any unknown method.
  for (const auto& c : std::vector<Case>{{"POST", 405}, {"get", 405}, {"Head", 405}, {"DELETE", 405},
                                         {"GET", 200}, {"HEAD", 200}}) {
    const Reply reply = fetch("/", c.method);
    EXPECT_EQ(reply.status, c.status) << c.method;
    if (c.status == 405) {
      EXPECT_EQ(reply.head.substr(0, reply.head.find("\r\n")), "HTTP/1.1 405 Method Not Allowed") << c.method;
      EXPECT_EQ(reply.body, "method not allowed") << c.method;
    }
  }
  // A request line without a space is all method, with an empty target.
  EXPECT_EQ(parse_reply(send_request(server.port, "GET\r\nHost: 127.0.0.1:" + port() + "\r\n\r\n")).status, 404);
}

TEST_F(PreviewServer, FoldersWithoutTrailingSlashRedirect) {
  struct Case {
    std::string target;
    std::string location;
  };
  // The query and fragment are dropped and escapes stay as they were sent. Several leading slashes
  // shrink to one, because a browser would read "//evil.example/" as another host.
  const std::vector<Case> cases = {
      {"/sub", "/sub/"},
      {"/sub?x=1", "/sub/"},
      {"/sub#top", "/sub/"},
      {"/s%75b", "/s%75b/"},
      {"//evil.example", "/evil.example/"},
      {"///evil.example", "/evil.example/"},
      {"/sub//", ""},  // a trailing "/" serves the folder's page
  };
  for (const auto& c : cases) {
    // Both methods must give the same bytes, as a redirect has no body.
    for (const std::string method : {"GET", "HEAD"}) {
      const std::string raw = get(server.port, c.target, method);
      if (c.location.empty()) {
        EXPECT_EQ(parse_reply(raw).body, method == "GET" ? "<p>sub</p>" + std::string(kPageScript) : "") << c.target;
        continue;
      }
      // Compared raw and whole, so a further header or a stray body byte would show.
      EXPECT_EQ(raw, "HTTP/1.1 301 Moved Permanently\r\nLocation: " + c.location +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
          << c.target << " " << method;
    }
  }
}

TEST_F(PreviewServer, RedirectLocationEscapesBytesAHeaderCannotHold) {
  struct Case {
    std::string folder;
    std::string target;  // as sent, raw bytes included
    std::string location;
  };
  // A raw line feed or carriage return copied into Location would end the header there and let the
  // rest of the name pass for a header of its own; escaping keeps it on one line. The last row
  // asks for the first row's folder again.
  const std::vector<Case> cases = {
      {"line\nfeed", "/line\nfeed", "/line%0Afeed/"},
      {"carriage\rreturn", "/carriage\rreturn", "/carriage%0Dreturn/"},
      {"tab\there", "/tab\there", "/tab%09here/"},
      {"del\x7f", "/del\x7f", "/del%7F/"},
      {"line\nfeed", "/line%0Afeed", "/line%0Afeed/"},  // already escaped: as sent
  };
  for (const auto& c : cases) {
    base.mkdir("site/" + c.folder);
    // Written out by hand to put the raw control bytes into the request line. A lone "\n" or "\r"
    // there must be taken as part of the target, not as the end of the line.
    const std::string raw = send_request(
        server.port, "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\n\r\n");
    EXPECT_EQ(raw, "HTTP/1.1 301 Moved Permanently\r\nLocation: " + c.location +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        << c.location;
  }
}

TEST_F(PreviewServer, RootLinkedElsewhereLaterServesNothingOutsideIt) {
  // The root resolved when it was set; a link put in its place afterwards
  // does not lead the server out.
  fs::rename(root(), base / "site-real");
  // Followed through the new link, both targets below do exist, so their 404 shows that the server
  // kept to the old root and not that the files are missing.
  fs::create_directory_symlink(base.path(), root());
  EXPECT_EQ(fetch("/secret.txt").status, 404);
  EXPECT_EQ(fetch("/site-real/app.ts").status, 404);
}

// A command beside the server swaps a folder under the root for a link to a
// folder outside, again and again, while a client asks for a file in it
// through a link inside (so every request follows links): no byte of the
// outside file is ever served. Either way of confining is tried.
TEST_F(PreviewServer, FolderSwappedForALinkOutWhileServedNeverServesWhatLiesOutside) {
  const std::string marker = "OUTSIDE MARKER, never to be served";
  // Has the same file name as the folder inside, so a request that slips through the swap would
  // find the marker and not just fail.
  base.write("home-folder/file.txt", marker);
  base.write("site/a/file.txt", "inside");
  // A relative link that stays in the root: `/via/file.txt` goes through a link even while `a` is
  // the real folder.
  fs::create_directory_symlink("a", root() / "via");
  for (const auto& item : test_support::kConfiningWays) {
    SCOPED_TRACE(item.name);
    // Lasts for one pass of the loop, so the next pass starts with its own way of confining.
    const test_support::ConfineBy confined(item);
    int served = 0;
    {
      // The inner block ends the swapping before the next way is tried, and the spare name holds
      // the way's name so that two passes do not share it.
      test_support::Swapper racer(root() / "a", base / "home-folder", base / (std::string("spare-") + item.name),
                                  test_support::Swapper::When::again_and_again);
      for (int request = 0; request < 400; ++request) {
        const Reply reply = fetch(request % 2 == 0 ? "/via/file.txt" : "/a/file.txt");
        ASSERT_EQ(reply.body.find(marker), std::string::npos) << "request " << request;
        // A 404 is accepted too, as a request may arrive while the folder is a link to the
        // outside; just the successful ones are counted.
        if (reply.status == 200) ++served;
      }
      // Without at least one swap the 400 requests would have proved nothing.
      EXPECT_GT(racer.swaps(), 0u);
    }
    // A server that refused everything would also keep the marker hidden, so some requests must
    // have been answered with the file.
    EXPECT_GT(served, 0);
  }
}

TEST_F(PreviewServer, RefusedAndMissingPathsAnswerTheNotFoundPage) {
  // Covers climbing out with plain and escaped dots, hidden names, node_modules, a colon, a
  // backslash, a zero byte, a link to the outside, a broken escape and a target that is no path.
  // In the last one, C3 opens a two-byte UTF-8 character but 28 cannot continue it. All get the
  // same kind of page as a file that is merely missing, so the status does not tell the two apart.
  const std::vector<std::string> targets = {
      "/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/.env",       "/.orvane/chat.json",
      "/node_modules/x/index.js", "/a:b",     "/a%5Cb",              "/a%00b",      "/link-out",
      "/missing.js",    "/.htaccess",         "/%zz",                "*",           "/sub%2F..%2F.env",
      "/%C3%28",
  };
  for (const auto& target : targets) {
    const Reply reply = fetch(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(header(reply, "Content-Type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(header(reply, "Cache-Control"), "no-store") << target;
    EXPECT_TRUE(reply.body.ends_with(kPageScript)) << target;
  }
}

TEST_F(PreviewServer, NotFoundPageNamesTheRequest) {
  struct Case {
    std::string target;
    std::string name;
  };
  // The page shows the decoded path up to the "?", escaped for HTML. A "#" before it stays in the
  // name, unlike in the redirects above, and a target that cannot be decoded leaves the name
  // empty.
  const std::vector<Case> cases = {
      {"/%zz", ""},
      {"/caf%C3%A9?x", "/café"},
      {"/a<b>\"&'", "/a&lt;b&gt;&quot;&amp;'"},
      {"/gone.html#part?q", "/gone.html#part"},
  };
  for (const auto& c : cases) {
    const Reply reply = fetch(c.target);
    EXPECT_EQ(reply.body,
              "<!doctype html><meta charset=utf-8><title>404</title><body style=\"font:14px -apple-system,'Segoe UI',"
              "sans-serif;color:#71717a;padding:24px\"><b style=\"color:#09090b\">404</b> · 파일이 없어요: <code>" +
                  c.name + "</code>" + std::string(kPageScript))
        << c.target;
  }
  EXPECT_EQ(fetch("/missing", "HEAD").body, "");
}

TEST_F(PreviewServer, ContentTypeComesFromTheCanonicalName) {
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  // `/picture` is a link to LOGO.PNG and has no extension of its own, so image/png can only come
  // from the file it leads to. The query and fragment of the last row play no part in the lookup.
  const std::vector<Case> cases = {
      {"/app.ts", "text/plain; charset=utf-8", "let a = 1;"},
      {"/LOGO.PNG", "image/png", "png"},
      {"/Makefile", "application/octet-stream", "all:"},
      {"/picture", "image/png", "png"},
      {"/caf%C3%A9.txt", "text/plain; charset=utf-8", "accent"},
      {"/app.ts?v=2#x", "text/plain; charset=utf-8", "let a = 1;"},
  };
  for (const auto& c : cases) {
    const Reply reply = fetch(c.target);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(header(reply, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(header(reply, "Content-Length"), std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

TEST_F(PreviewServer, OversizedHeadAnswers431EvenForHead) {
  struct Case {
    std::string name;
    std::string request;
  };
  const std::string host = "Host: 127.0.0.1:" + port() + "\r\n";
  const std::string open_head = "HEAD / HTTP/1.1\r\n" + host + "X: ";
  // Filled up to 32,769 bytes in all, one more than a head may have, and never ended by a blank
  // line.
  std::string unfinished = open_head + std::string(32769 - open_head.size(), 'a');
  // The filler alone is longer than the limit, so the blank line does arrive, but too late to
  // count.
  std::string completed_by_last_read = open_head + std::string(33000, 'b') + "\r\n\r\n";
  for (const auto& c : std::vector<Case>{{"no blank line", unfinished}, {"blank line in the last read", completed_by_last_read}}) {
    const Reply reply = parse_reply(send_request(server.port, c.request));
    EXPECT_EQ(reply.head, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Content-Length: 17\r\nCache-Control: no-store\r\nConnection: close")
        << c.name;
    // Both requests are HEAD and still get the 17 bytes of body: the size is judged without regard
    // to the method.
    EXPECT_EQ(reply.body, "request too large") << c.name;
  }
  // 32,768 bytes are still a head.
  const std::string largest = "GET / HTTP/1.1\r\n" + host + "X: ";
  // The 4 taken off leave room for the closing "\r\n\r\n", which brings the request to exactly
  // 32,768 bytes.
  EXPECT_EQ(parse_reply(send_request(server.port, largest + std::string(32768 - largest.size() - 4, 'c') + "\r\n\r\n"))
                .status,
            200);
}

// Every status gets its own standard phrase, the ones the server sends
// today as before; a status without a standard phrase gets an empty one.
TEST(PreviewRespond, EachStatusGetsItsOwnReasonPhrase) {
  struct Case {
    int status;
    std::string status_line;
  };
  // Status 599 has no standard phrase; the space after the number stays even so, as the status
  // line requires.
  const Case cases[] = {
      {200, "HTTP/1.1 200 OK"},
      {403, "HTTP/1.1 403 Forbidden"},
      {404, "HTTP/1.1 404 Not Found"},
      {405, "HTTP/1.1 405 Method Not Allowed"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large"},
      {400, "HTTP/1.1 400 Bad Request"},
      {500, "HTTP/1.1 500 Internal Server Error"},
      {503, "HTTP/1.1 503 Service Unavailable"},
      {599, "HTTP/1.1 599 "},
  };
  for (const Case& c : cases) {
    int ends[2];
    // A connected pair of sockets takes the place of a client, so respond can be tested with
    // statuses the running server may not send. The Fd objects below own both ends and close them
    // even if an ASSERT leaves the loop.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const Fd sent(ends[0]);
    const Fd received(ends[1]);
    // The reply is far smaller than a socket's buffer, so it can be written in full before anyone
    // reads.
    ASSERT_TRUE(respond(sent.get(), static_cast<std::uint16_t>(c.status), "text/plain; charset=utf-8", "body", false))
        << c.status;
    ::shutdown(sent.get(), SHUT_WR);
    // Reading ends because the sending side was shut down just above; the descriptor itself stays
    // open until the end of the pass.
    EXPECT_EQ(*read_to_end(received.get()),
              c.status_line +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\nCache-Control: no-store\r\n"
                  "Connection: close\r\n\r\nbody")
        << c.status;
  }
}

TEST_F(PreviewServer, ClientThatClosesOrStaysSilentGetsNoReply) {
  {
    auto connection = socket::connect_tcp("127.0.0.1", server.port, std::chrono::seconds(5));
    ASSERT_TRUE(connection);
    // The request line is there but the blank line is not, and shutting down the sending side
    // tells the server that no more will come. It must not answer half a head, even one that
    // starts like a valid GET.
    ASSERT_TRUE(write_all(connection->get(), "GET / HTTP/1.1\r\n"));
    ::shutdown(connection->get(), SHUT_WR);
    EXPECT_EQ(*read_to_end(connection->get()), "");
  }
  // The server gives up after its 10 s receive time-out.
  auto silent = socket::connect_tcp("127.0.0.1", server.port, std::chrono::seconds(5));
  ASSERT_TRUE(silent);
  // Returns once the server closes the connection, so this test takes about ten seconds.
  EXPECT_EQ(*read_to_end(silent->get()), "");
}

TEST_F(PreviewServer, StampRouteAndItsChanges) {
  const auto stamp_of = [&](const std::string& target) {
    const Reply reply = fetch(target);
    EXPECT_EQ(reply.status, 200) << target;
    EXPECT_EQ(header(reply, "Content-Type"), "text/plain; charset=utf-8");
    return reply.body;
  };
  const std::string first = stamp_of("/__orvane/stamp");
  SharedRoot shared;
  shared.set(root());
  // The route sends the number in decimal, the same value that stamp gives for this folder when
  // called directly through another SharedRoot.
  EXPECT_EQ(first, std::to_string(stamp(shared.paths())));
  EXPECT_EQ(stamp_of("/__orvane/stamp?x=1"), first);
  EXPECT_EQ(stamp_of("/__orvane/stamp"), first);

  // Folders made under the root change its time; what happens inside the
  // left-out ones changes nothing.
  const std::vector<std::string> ignored = {"node_modules/y/a.js", "dist/index.html", "build/x.js",
                                            "venv/bin/python",     "__pycache__/m.pyc", ".cache/entry",
                                            "sub/.hidden"};
  for (const auto& path : ignored) base.write("site/" + path, "ignored");
  // Taken once the new folders are there, because creating them changed the root and `sub`.
  const std::string settled = stamp_of("/__orvane/stamp");
  for (const auto& path : ignored) {
    base.write("site/" + path, "ignored, then written again");
    // Not done for `sub`: a new entry there would change the time of `sub`, which is part of the
    // stamp. Rewriting the existing hidden file does not.
    if (!path.starts_with("sub/")) base.write("site/" + path + ".new", "");  // a new entry in a left-out folder
    EXPECT_EQ(stamp_of("/__orvane/stamp"), settled) << path;
  }
  // The counterpart to the loop above: a new file in a walked folder does change the stamp, as
  // does a new size afterwards.
  base.write("site/sub/new.js", "x");
  const std::string changed = stamp_of("/__orvane/stamp");
  EXPECT_NE(changed, first);
  base.write("site/sub/new.js", "xy");  // same path, another size
  EXPECT_NE(stamp_of("/__orvane/stamp"), changed);
}

TEST_F(PreviewServer, RepointedRootServedOnTheSamePort) {
  base.write("other/index.html", "<p>other</p>");
  const std::string before = fetch("/__orvane/stamp").body;
  // The running server shares this object, so the next request already uses the new folder, with
  // no restart and on the same port.
  server.root->set(base / "other");
  EXPECT_EQ(fetch("/").body, "<p>other</p>" + std::string(kPageScript));
  EXPECT_NE(fetch("/__orvane/stamp").body, before);
  // Exists in the first folder only, so nothing of the old root may be left over.
  EXPECT_EQ(fetch("/app.ts").status, 404);
}

TEST_F(PreviewServer, RootThatIsGoneAnswersNotFound) {
  // A folder that does not exist can be set without an error. Pages then answer 404, while the
  // stamp route goes on answering 200.
  server.root->set(base / "nowhere");
  EXPECT_EQ(fetch("/").status, 404);
  EXPECT_EQ(fetch("/__orvane/stamp").status, 200);
}

TEST_F(PreviewServer, LargeFileIsSentInPiecesWithoutLyingInMemory) {
  // AddressSanitizer's own memory would count towards the limit at the end.
  SKIP_UNDER_ADDRESS_SANITIZER();
  constexpr std::uint64_t kSize = 300ull * 1024 * 1024;
  {
    Fd file(::open((root() / "video.mp4").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
    // Stretches the file to 300 MiB without writing its content. Only the last three bytes are
    // then written, and finding them in the tail shows that the reply arrived to its end.
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(kSize)), 0);
    ASSERT_EQ(::pwrite(file.get(), "end", 3, static_cast<off_t>(kSize - 3)), 3);
  }
  auto connection = socket::connect_tcp("127.0.0.1", server.port, std::chrono::seconds(5));
  ASSERT_TRUE(connection);
  ASSERT_TRUE(write_all(connection->get(), "GET /video.mp4 HTTP/1.1\r\nHost: localhost:" + port() + "\r\n\r\n"));
  std::string head;
  std::uint64_t body = 0;
  std::string tail;
  char piece[65536];
  while (true) {
    const ssize_t got = ::read(connection->get(), piece, sizeof piece);
    ASSERT_GE(got, 0);
    if (got == 0) break;
    std::string_view data(piece, static_cast<std::size_t>(got));
    // The head may come in several reads, and its last piece may already hold body bytes.
    // Searching the whole collected head finds a blank line that was split between two reads.
    if (!head.ends_with("\r\n\r\n")) {
      const std::size_t before = head.size();
      head.append(data);
      const std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      // The body starts at end + 4 in the collected head; taking off what was there before gives
      // its place in this piece. With 100 bytes collected earlier and end at 150, the body starts
      // at byte 54 of the piece.
      data = data.substr(end + 4 - before);
      head.resize(end + 4);
    }
    body += data.size();
    // Keeps the last three bytes seen: of 10 joined bytes it drops 7, and of 3 or fewer it drops
    // none.
    tail = (tail + std::string(data)).substr(std::max<std::size_t>(tail.size() + data.size(), 3) - 3);
  }
  EXPECT_NE(head.find("Content-Type: video/mp4\r\nContent-Length: " + std::to_string(kSize) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(body, kSize);
  EXPECT_EQ(tail, "end");
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives this peak in KiB. The server runs inside the test process, so its buffers count
  // here, and a file held whole in memory would break the limit of 100 MiB.
  EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, kSize / 3);
}

TEST_F(PreviewServer, ClientLeavingDuringALargeReplyCostsOnlyThatReply) {
  {
    std::ofstream big(root() / "big.bin", std::ios::binary);
    // One byte at the far end gives a 64 MiB file, too large for the socket buffers to take whole,
    // so the server is still sending when the client leaves.
    big.seekp(64 * 1024 * 1024 - 1);
    big.put('!');
  }
  for (int round = 0; round < 3; ++round) {
    auto connection = socket::connect_tcp("127.0.0.1", server.port, std::chrono::seconds(5));
    ASSERT_TRUE(connection);
    ASSERT_TRUE(write_all(connection->get(), "GET /big.bin HTTP/1.1\r\nHost: localhost:" + port() + "\r\n\r\n"));
    char first[16];
    // Having read something proves that the reply has begun. The connection then closes at the end
    // of the round with the rest unread; writing to such a client can raise SIGPIPE, which would
    // end this process unless it is held off.
    ASSERT_GT(::read(connection->get(), first, sizeof first), 0);
  }
  // The server (and this process with it) is still there.
  EXPECT_EQ(fetch("/app.ts").status, 200);
}

// Files of each way a reply leaves: a page from memory by the request loop
// or (a long one) by a worker, a script sent from the file by the loop, a
// file larger than the loop sends.
class PreviewReplySizes : public PreviewServer {
 protected:
  void SetUp() override {
    // The base must come first, as it writes the site and starts the server. The files below are
    // added while it runs and are found when asked for.
    PreviewServer::SetUp();
    // The sizes come to 61,440 and 102,400 bytes for the two pages, 921,600 for the script and
    // 2,097,152 for the data. Moving one across a limit of the server would leave one way of
    // sending untested.
    wide_page = std::string(60 << 10, 'p');
    long_page = std::string(100 << 10, 'q');
    script = counting(900 << 10);
    data = counting(2 << 20);
    base.write("site/wide.html", wide_page);
    base.write("site/long.html", long_page);
    base.write("site/big.js", script);
    base.write("site/data.bin", data);
  }

  static std::string counting(std::size_t size) {
    std::string text(size, '\0');
    // The pattern repeats every 23 bytes, which divides no power of two, so a block lost, doubled
    // or out of place shows up. Shifted by 4,096 bytes, for example, the letters are off by two.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
  }

  // Each line in `more_headers` must bring its own "\r\n"; the blank line that ends the head is
  // added here.
  std::string request(const std::string& target, const std::string& more_headers = "") const {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\n" + more_headers + "\r\n";
  }

  std::string wide_page, long_page, script, data;
};

TEST_F(PreviewReplySizes, SlowReaderGetsEachFileWholeWhileOthersAreServed) {
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/wide.html", "text/html; charset=utf-8", wide_page + std::string(kPageScript)},
      {"/long.html", "text/html; charset=utf-8", long_page + std::string(kPageScript)},
      {"/big.js", "text/javascript; charset=utf-8", script},
      {"/data.bin", "application/octet-stream", data},
  };
  for (const auto& c : cases) {
    const Fd slow = connect_narrow(server.port);
    // Nothing is read from this connection until the other client has been served, so a server
    // that waited for the slow one would hold up the next fetch.
    ASSERT_TRUE(write_all(slow.get(), request(c.target))) << c.target;
    EXPECT_EQ(fetch("/app.ts").body, "let a = 1;") << c.target;  // served while the slow reply waits
    const Reply reply = parse_reply(*read_to_end(slow.get()));
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(header(reply, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(header(reply, "Content-Length"), std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(reply.body.size(), c.body.size()) << c.target;
    // Compared inside EXPECT_TRUE so that a failure does not print up to two megabytes; the sizes
    // are compared first to give a short hint.
    EXPECT_TRUE(reply.body == c.body) << c.target;
  }
}

TEST_F(PreviewReplySizes, HeadOfEachSizeIsTheHeadOfGet) {
  for (const std::string target : {"/wide.html", "/long.html", "/big.js", "/data.bin"}) {
    const Reply got = fetch(target);
    const Reply head = fetch(target, "HEAD");
    // Covers the length as well, which for the two pages includes the script although HEAD sends
    // none of it.
    EXPECT_EQ(head.head, got.head) << target;
    EXPECT_EQ(head.body, "") << target;
  }
}

// One reply per connection: a client asking to keep the connection, or
// sending further requests behind the first, gets the first one's reply and
// the end of the connection, never a reset that could cut the reply short.
TEST_F(PreviewReplySizes, OneReplyPerConnectionWhatAlsoComes) {
  const std::string whole_script = get(server.port, "/big.js");
  // The other replies are measured against this one, so it has to be complete itself.
  ASSERT_EQ(parse_reply(whole_script).body.size(), script.size());
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string many;
  // Fifty requests in one write leave the server with input it never answers. Closing a socket
  // with unread input can reset the connection, and a reset can destroy reply bytes still on their
  // way.
  for (int i = 0; i < 50; ++i) many += request("/big.js", "Connection: keep-alive\r\n");
  const std::vector<Case> cases = {
      {"keep-alive asked", request("/big.js", "Connection: keep-alive\r\n")},
      {"a second request behind the first", request("/big.js") + request("/app.ts")},
      {"fifty keep-alive requests in one write", many},
  };
  for (const auto& c : cases) {
    const std::string raw = send_request(server.port, c.bytes);
    EXPECT_EQ(raw.size(), whole_script.size()) << c.name;
    // Equal to the last byte means that no second reply follows the first and that the head says
    // "Connection: close" even when keep-alive was asked for.
    EXPECT_TRUE(raw == whole_script) << c.name;
  }
  // Fifty keep-alive requests in a row, each on its own connection.
  for (int i = 0; i < 50; ++i) {
    const std::string raw = send_request(server.port, request("/big.js", "Connection: keep-alive\r\n"));
    ASSERT_TRUE(raw == whole_script) << i;
  }
}

TEST_F(PreviewReplySizes, ClientsLeavingMidReplyCostOnlyTheirReply) {
  for (int round = 0; round < 10; ++round) {
    for (const std::string target : {"/wide.html", "/big.js", "/data.bin"}) {
      const Fd leaving = connect_narrow(server.port);
      ASSERT_TRUE(write_all(leaving.get(), request(target)));
      // Even rounds leave after a few bytes and odd ones before reading anything, so the server
      // meets both a reply under way and one that nobody has started to read.
      if (round % 2 == 0) {
        char first[16];
        ASSERT_GT(::read(leaving.get(), first, sizeof first), 0) << target;
      }
    }  // closed with the reply unread
  }
  // After thirty such clients a full reply must still get through.
  EXPECT_EQ(fetch("/big.js").body.size(), script.size());
}

// No part of a file and no "not modified": every GET gets the whole file.
TEST_F(PreviewReplySizes, RangeAndConditionalHeadersStillGetTheWholeFile) {
  // Honoring these headers would give 206 with four bytes or 304 with none; the date lies far
  // ahead so that the file would count as unchanged.
  for (const std::string headers : {"Range: bytes=0-3\r\n", "If-None-Match: \"x\"\r\n",
                                    "If-Modified-Since: Thu, 01 Jan 2099 00:00:00 GMT\r\n"}) {
    for (const std::string target : {"/app.ts", "/big.js"}) {
      const Reply reply = parse_reply(send_request(server.port, request(target, headers)));
      EXPECT_EQ(reply.status, 200) << target << " " << headers;
      // app.ts is the 10 bytes "let a = 1;". The small and the large file are both tried because
      // they differ in how much has to be sent.
      EXPECT_EQ(reply.body.size(), target == "/app.ts" ? 10u : script.size()) << target << " " << headers;
    }
  }
}

}  // namespace
}  // namespace orvane::preview
