// The preview server against nginx, and its change stamp against find, in
// one run (a program to run by hand, never a test).
//
// 1. The same folder is served by our server and by nginx (started here in
//    the foreground from a temporary prefix on a free loopback port,
//    `worker_processes auto`, no access log). Each is loaded by wrk as a
//    browser loads a preview: one thread, 6 connections, "Connection: close",
//    2 s of warm-up, then 10 s, on a 2 KB index.html and a 200 KB script.
//    Both files must first answer 200 from both servers, and a socket error
//    or a non-2xx answer on either side fails the run instead of giving a
//    ratio. Then the CPU time each server spends per request (ours: this
//    process's own, nginx: its master's and workers'), at 1 thread × 6
//    connections and 4 × 64, 5 runs of 3 s each, the two alternated: median
//    and min–max, and the ratio of the medians and of each round's pair.
// 2. preview::stamp of a 5,000-entry tree 8 levels deep against
//    `find ROOT -printf '%p %s %T@\n'`, median of 20 runs each.
//
// Prints the figures and their ratios (goals: at least 0.7 of nginx's
// requests per second on both files; the stamp within 2 times find's time).
//
//   preview_bench
//   preview_bench --serve   (only serves the site and prints its port until
//                            standard input closes: for perf and strace)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "preview/server.h"
#include "util/files.h"
#include "util/process.h"
#include "util/socket.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Failure {
  std::string text;
};

void check(bool ok, const std::string& text) {
  if (!ok) throw Failure{text};
}

template <typename T>
T must(Result<T> result, const std::string& step) {
  if (!result) throw Failure{step + ": " + result.error()};
  return std::move(*result);
}

// A page of about 2 KB and a script of 200 KB.
void make_site(const fs::path& site) {
  fs::create_directories(site);
  std::string page = "<!doctype html><html><head><meta charset=utf-8><title>bench</title>"
                     "<script type=module src=/app.js></script></head><body>\n";
  while (page.size() < 2048 - 20) page += "<p>preview benchmark line</p>\n";
  page += "</body></html>\n";
  std::string script;
  for (int i = 0; script.size() < 200 * 1024; ++i) script += fmt::format("export const value{} = {} * 2;\n", i, i);
  script.resize(200 * 1024);
  check(bool(orvane::files::write_file(site / "index.html", page)), "write index.html");
  check(bool(orvane::files::write_file(site / "app.js", script)), "write app.js");
}

std::uint16_t free_port() {
  auto listener = must(orvane::socket::listen_loopback(0), "free port");
  return must(orvane::socket::local_port(listener.get()), "free port");
}

// The status of one GET of `path`, or 0 when nothing answered.
int status_of(std::uint16_t port, const std::string& path) {
  auto connection = orvane::socket::connect_tcp("127.0.0.1", port, std::chrono::seconds(2));
  if (!connection) return 0;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (!orvane::write_all(connection->get(), request)) return 0;
  auto reply = orvane::read_to_end(connection->get());
  if (!reply || !reply->starts_with("HTTP/1.1 ") || reply->size() < 12) return 0;
  return std::stoi(reply->substr(9, 3));
}

// nginx in the foreground from its own prefix; killed when dropped.
orvane::process::Child start_nginx(const fs::path& prefix, const fs::path& site, std::uint16_t port) {
  fs::create_directories(prefix / "logs");
  const std::string config = fmt::format(R"(worker_processes auto;
daemon off;
pid {0}/nginx.pid;
error_log {0}/logs/error.log warn;
events {{ worker_connections 1024; }}
http {{
  types {{ text/html html; text/javascript js; }}
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  client_body_temp_path {0}/body;
  proxy_temp_path {0}/proxy;
  fastcgi_temp_path {0}/fastcgi;
  uwsgi_temp_path {0}/uwsgi;
  scgi_temp_path {0}/scgi;
  server {{
    listen 127.0.0.1:{1};
    root {2};
    add_header Cache-Control no-store;
  }}
}}
)",
                                         prefix.string(), port, site.string());
  check(bool(orvane::files::write_file(prefix / "nginx.conf", config)), "write nginx.conf");
  orvane::process::Command command;
  command.argv = {fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "nginx", "-p", prefix.string(), "-e",
                  (prefix / "logs/error.log").string(), "-c", (prefix / "nginx.conf").string()};
  command.stdout_mode = orvane::process::Stdio::null;
  command.stderr_mode = orvane::process::Stdio::inherit;
  auto child = must(orvane::process::spawn(command), "start nginx");
  for (int i = 0; i < 100 && status_of(port, "/index.html") == 0; ++i) {
    check(!must(child.try_wait(), "nginx").has_value(), "nginx ended at start (see its error.log)");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return child;
}

struct WrkRun {
  double per_second = 0;
  double requests = 0;
};

// One wrk run with `threads` × `connections`. Socket errors and non-2xx
// answers fail the run.
WrkRun run_wrk_with(const std::string& url, int seconds, int threads, int connections) {
  orvane::process::Command command;
  command.argv = {"wrk", fmt::format("-t{}", threads), fmt::format("-c{}", connections), fmt::format("-d{}s", seconds),
                  "-H", "Connection: close", url};
  auto output = must(orvane::process::run_capture(command, {.timeout = std::chrono::seconds(seconds + 30)}), "wrk");
  const std::string& text = output.stdout_text;
  check(output.status.success(), "wrk " + url + ": " + output.status.describe() + "\n" + output.stderr_text);
  check(text.find("Socket errors") == std::string::npos, "wrk " + url + " saw socket errors:\n" + text);
  check(text.find("Non-2xx") == std::string::npos, "wrk " + url + " saw answers other than 2xx:\n" + text);
  std::smatch match;
  check(std::regex_search(text, match, std::regex(R"(Requests/sec:\s*([0-9.]+))")), "wrk output:\n" + text);
  WrkRun run{.per_second = std::stod(match[1])};
  check(std::regex_search(text, match, std::regex(R"(([0-9]+) requests in)")), "wrk output:\n" + text);
  run.requests = std::stod(match[1]);
  return run;
}

double run_wrk(const std::string& url, int seconds) { return run_wrk_with(url, seconds, 1, 6).per_second; }

// CPU seconds (user and system) of this process so far.
double own_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of process `master` and its direct children (nginx's workers).
double tree_cpu(pid_t master) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = orvane::files::read_file(entry.path() / "stat");
    if (!stat) continue;
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::vector<std::string> fields;  // from the state on
    std::string field;
    for (const char c : stat->substr(close + 2)) {
      if (c == ' ') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    if (fields.size() < 13) continue;
    const pid_t pid = std::stoi(name);
    const pid_t parent = std::stoi(fields[1]);
    if (pid != master && parent != master) continue;
    total += (std::stod(fields[11]) + std::stod(fields[12])) / tick;  // utime, stime
  }
  return total;
}

struct Spread {
  double median = 0, least = 0, most = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// Microseconds of CPU per request of each server under wrk.
void bench_cpu(std::uint16_t ours, std::uint16_t nginx_port, pid_t nginx, const std::string& path, int threads,
               int connections) {
  std::vector<double> our_costs, nginx_costs;
  for (int round = 0; round < 5; ++round) {
    double before = own_cpu();
    const WrkRun our_run = run_wrk_with(fmt::format("http://127.0.0.1:{}{}", ours, path), 3, threads, connections);
    our_costs.push_back((own_cpu() - before) / our_run.requests * 1e6);
    before = tree_cpu(nginx);
    const WrkRun nginx_run =
        run_wrk_with(fmt::format("http://127.0.0.1:{}{}", nginx_port, path), 3, threads, connections);
    nginx_costs.push_back((tree_cpu(nginx) - before) / nginx_run.requests * 1e6);
  }
  std::vector<double> ratios;
  for (std::size_t round = 0; round < our_costs.size(); ++round) ratios.push_back(our_costs[round] / nginx_costs[round]);
  const Spread our = spread_of(our_costs);
  const Spread their = spread_of(nginx_costs);
  const Spread ratio = spread_of(ratios);
  fmt::print("{:<12} {}x{:<3} CPU per request: preview {:.1f} us ({:.1f}–{:.1f})   nginx {:.1f} us ({:.1f}–{:.1f})"
             "   ratio {:.2f}, per round {:.2f} ({:.2f}–{:.2f}) (goal <= 1.2)\n",
             path, threads, connections, our.median, our.least, our.most, their.median, their.least, their.most,
             our.median / their.median, ratio.median, ratio.least, ratio.most);
}

double load(std::uint16_t port, const std::string& path) {
  const std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
  run_wrk(url, 2);
  return run_wrk(url, 10);
}

// 5,000 entries with the root: ten chains of eight nested folders, the rest
// files spread over every level.
void make_tree(const fs::path& root) {
  std::vector<fs::path> folders;
  for (int chain = 0; chain < 10; ++chain) {
    fs::path folder = root;
    for (int level = 1; level <= 8; ++level) {
      folder /= fmt::format("c{}l{}", chain, level);
      folders.push_back(folder);
    }
  }
  fs::create_directories(root);
  for (const auto& folder : folders) fs::create_directories(folder);
  const int files = 5000 - 1 - static_cast<int>(folders.size());
  for (int i = 0; i < files; ++i) {
    const fs::path& folder = folders[static_cast<std::size_t>(i) % folders.size()];
    check(bool(orvane::files::write_file(folder / fmt::format("file{}.js", i), std::string(i % 97, 'x'))),
          "write tree");
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void bench_stamp(const fs::path& root) {
  make_tree(root);
  orvane::process::Command find;
  find.argv = {"find", root.string(), "-printf", "%p %s %T@\n"};
  auto listed = must(orvane::process::run_capture(find), "find");
  const auto lines = std::count(listed.stdout_text.begin(), listed.stdout_text.end(), '\n');
  std::vector<double> ours, theirs;
  orvane::preview::SharedRoot shared;
  shared.set(root);
  for (int round = 0; round < 20; ++round) {
    auto start = Clock::now();
    must(orvane::process::run_capture(find), "find");
    theirs.push_back(seconds_since(start));
    start = Clock::now();
    orvane::preview::stamp(shared.paths());
    ours.push_back(seconds_since(start));
  }
  const double stamp_ms = median(ours) * 1000;
  const double find_ms = median(theirs) * 1000;
  fmt::print("stamp of {} entries, 8 levels: stamp {:.2f} ms, find {:.2f} ms, ratio {:.2f} (goal <= 2)\n", lines,
             stamp_ms, find_ms, stamp_ms / find_ms);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto temp = must(orvane::files::TempDir::create("orvane-preview-bench-"), "temporary folder");
    const fs::path top = fs::canonical(temp.path());
    // nginx's workers may run as another user: the files must be readable.
    fs::permissions(top, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const fs::path site = top / "site";
    make_site(site);

    const auto ours = must(orvane::preview::start(site), "start the preview server");
    if (argc > 1 && std::string_view(argv[1]) == "--serve") {
      fmt::print("{}\n", ours.port);
      std::fflush(stdout);
      char sink[256];
      while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
      }
      return 0;
    }
    const std::uint16_t nginx_port = free_port();
    auto nginx = start_nginx(top / "nginx", site, nginx_port);

    struct Row {
      std::string path;
      double ours = 0;
      double nginx = 0;
    };
    std::vector<Row> rows = {{"/index.html"}, {"/app.js"}};
    for (const auto& row : rows) {
      check(status_of(ours.port, row.path) == 200, "our server does not answer 200 for " + row.path);
      check(status_of(nginx_port, row.path) == 200, "nginx does not answer 200 for " + row.path);
    }
    for (auto& row : rows) {
      row.ours = load(ours.port, row.path);
      row.nginx = load(nginx_port, row.path);
      fmt::print("{:<12} preview {:10.1f} req/s   nginx {:10.1f} req/s   ratio {:.2f} (goal >= 0.7)\n", row.path,
                 row.ours, row.nginx, row.ours / row.nginx);
    }
    for (const auto& row : rows) {
      bench_cpu(ours.port, nginx_port, nginx.pid(), row.path, 1, 6);
      bench_cpu(ours.port, nginx_port, nginx.pid(), row.path, 4, 64);
    }
    nginx.kill();

    bench_stamp(top / "tree");
    return 0;
  } catch (const Failure& failure) {
    fmt::print(stderr, "preview_bench: {}\n", failure.text);
    return 1;
  }
}
