// preview_target through orvane-cmd as a real child process that holds its
// preview server open, fetched with curl as a browser would.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/server.h"
#include "support.h"
#include "util/json.h"
#include "util/process.h"
#include "util/proc.h"
#include "support/orvane_cmd.h"
#include "support/sanitizers.h"

namespace orvane::preview {
namespace {

using preview_test::Folder;
namespace fs = std::filesystem;

// One line of the child's standard output, waiting at most a minute.
std::string first_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 65536) {
    pollfd watch{fd, POLLIN, 0};
    // The minute bounds the wait for the next byte. On a time-out, an error or the end of the
    // output, whatever has arrived so far is returned.
    if (::poll(&watch, 1, 60'000) <= 0) break;
    // One byte at a time, so nothing behind the line break is taken from the pipe.
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

std::string curl(const std::vector<std::string>& words) {
  process::Command command;
  // curl gives up after 60 s, before the 90 s allowed for the process, so a stuck transfer
  // normally ends by curl's own limit.
  command.argv = {"curl", "-s", "--max-time", "60"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  auto output = process::run_capture(command, {.timeout = std::chrono::seconds(90)});
  EXPECT_TRUE(output) << output.error();
  return output ? output->stdout_text : std::string();
}

// The peak resident size of process `pid` in bytes (VmHWM), or 0.
std::uint64_t peak_resident(pid_t pid) {
  std::istringstream status(proc::record(pid, "status").value_or(""));
  for (std::string line; std::getline(status, line);) {
    // "VmHWM:" is six characters long; stoull skips the blanks after it and stops at the unit. The
    // kernel counts in KiB, hence the factor 1024.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(PreviewOrvaneCmd, HeldServerAnswersCurl) {
  // AddressSanitizer needs memory of its own, which would spoil the limit on resident size at the
  // end.
  SKIP_UNDER_ADDRESS_SANITIZER();
  Folder temp;
  ::setenv("ORVANE_WORKSPACE", (temp / "workspace").c_str(), 1);
  ::setenv("ORVANE_DATA_DIR", (temp / "data").c_str(), 1);
  // Two closing tags in capitals, so the script has to go before the second one.
  const std::string page = "<html><BODY><p>hello</p></BODY>\n</BODY></html>";
  temp.write("workspace/W/index.html", page);
  temp.write("workspace/W/evil.example/index.html", "<p>folder</p>");
  temp.write("workspace/secret.txt", "secret");
  constexpr std::uint64_t kBig = 300ull * 1024 * 1024;
  {
    std::ofstream big(temp / "workspace/W/big.bin", std::ios::binary);
    // Seeks to the last byte and writes only that one, giving a 300 MiB file without writing 300
    // MiB. The block closes the stream before the file is fetched.
    big.seekp(static_cast<std::streamoff>(kBig - 1));
    big.put('!');
  }

  process::Command command;
  command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd", "call", "preview_target",
                  json{{"dir", (temp / "workspace/W").string()}}.dump(), "hold", "120"};
  test_support::StallCheck stalls;
  auto child = stalls.spawn(command, {command.argv.begin() + 1, command.argv.end()});
  ASSERT_TRUE(child) << child.error();
  Fd output = child->take_stdout();
  const std::string line = first_line(output.get());
  auto answer = parse_ordered_json(line);
  ASSERT_TRUE(answer) << line;
  const std::string url = (*answer)["url"];
  // Compared as text from an ordered object, so the order of the keys counts as well.
  EXPECT_EQ(answer->dump(), ordered_json({{"url", url}, {"root", ""}, {"dev", nullptr}, {"managed", nullptr}}).dump());
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));
  const std::string port = url.substr(17, url.size() - 18);

  const std::string got = curl({"-i", url});
  const std::string body = got.substr(got.find("\r\n\r\n") + 4);
  EXPECT_EQ(count_of(body, "data-orvane-preview"), 1u);
  EXPECT_EQ(body, "<html><BODY><p>hello</p></BODY>\n" + std::string(kPageScript) + "</BODY></html>");
  const std::string head = curl({"-I", url});
  EXPECT_EQ(head, got.substr(0, got.find("\r\n\r\n") + 4));
  // 301 is the length of the page script, which server_test.cpp pins down; the length must count
  // the inserted script.
  EXPECT_NE(head.find("Content-Length: " + std::to_string(page.size() + 301) + "\r\n"), std::string::npos);

  // The connection still goes to the loopback address; the Host line alone leads to the refusal.
  const std::string foreign = curl({"-i", "-H", "Host: [::1]:" + port, url});
  EXPECT_TRUE(foreign.starts_with("HTTP/1.1 403 Forbidden\r\n")) << foreign;
  EXPECT_TRUE(foreign.ends_with("\r\n\r\nforbidden")) << foreign;

  // The URL ends in "/", so the request is for "//evil.example". A Location starting with two
  // slashes would send a browser to another host, hence the single one expected here.
  EXPECT_EQ(curl({"-i", "--path-as-is", url + "/evil.example"}),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /evil.example/\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
  // Without `--path-as-is`, curl would remove the ".." itself and the server would never see it.
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "--path-as-is", url + "../secret.txt"}), "404");

  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code} %{size_download}", url + "big.bin"}),
            "200 " + std::to_string(kBig));
  const std::uint64_t peak = peak_resident(child->pid());
  // peak_resident answers 0 when it finds no value, which would otherwise pass the upper limit
  // below.
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, kBig / 4) << "orvane-cmd's peak resident size";
  ::unsetenv("ORVANE_WORKSPACE");
  ::unsetenv("ORVANE_DATA_DIR");
}

}  // namespace
}  // namespace orvane::preview
