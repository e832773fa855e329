// Throughput of the model stream reader: a generated 50 MB chat-completions
// stream (text, reasoning and tool-call chunks shaped like a provider's, plus
// keep-alive comments and a usage chunk) is fed through the reader in 16 KiB
// reads, as the network hands it over. Reports MB/s on one core and the
// ratio to a plain line split of the same bytes in the same reads.
//
// A line split plus one JSON parse per line is shown as a second reference.
//
//   bench_sse_reader [megabytes]        (default 50)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/model/turn_reader.h"
#include "util/json.h"

namespace {

using orvane::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 16 * 1024;
constexpr int kRounds = 3;

// Builds one server-sent event; the empty line after the data is what ends it. The finish reason
// stays a JSON null in every chunk but the one that closes the reply.
std::string data_line(const json& delta, const json& finish_reason = nullptr) {
  const json chunk = {{"id", "chatcmpl-bench"}, {"object", "chat.completion.chunk"}, {"created", 1723024757},
                      {"model", "vendor/model"},
                      {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish_reason}}})}};
  return "data: " + orvane::dump_json(chunk) + "\n\n";
}

std::string generate(std::size_t bytes) {
  std::string out;
  // The extra 4096 bytes leave room for the chunk that crosses the target size and for the closing
  // events, so the string need not grow at the end.
  out.reserve(bytes + 4096);
  out += ": OPENROUTER PROCESSING\n\n";
  std::size_t n = 0;
  while (out.size() < bytes) {
    // Each run of eight steps gives one reasoning chunk, three of text, one that opens a tool
    // call, two with pieces of its arguments, and one comment line.
    switch (n % 8) {
      case 0:
        out += data_line({{"reasoning", "Let me think about step " + std::to_string(n) + "."},
                          {"reasoning_details", json::array({{{"type", "reasoning.text"}, {"index", 0},
                                                              {"text", "Let me think about step " + std::to_string(n) + "."}}})}});
        break;
      case 1:
      case 2:
      case 3:
        out += data_line({{"content", "Here is some reply text, 한국어도 조금 ✓ — piece " + std::to_string(n) + ". "}});
        break;
      case 4:
        // Steps 4, 5 and 6 of a run share the same n / 8, so the argument pieces carry the index
        // of the call just opened. The modulo keeps indexes within 0 to 199: at n = 1604 index 0
        // comes round again, with the new id call_1604.
        out += data_line({{"tool_calls", json::array({{{"index", (n / 8) % 200}, {"id", "call_" + std::to_string(n)},
                                                       {"type", "function"},
                                                       {"function", {{"name", "write_file"}, {"arguments", ""}}}}})}});
        break;
      case 5:
      case 6:
        out += data_line({{"tool_calls", json::array({{{"index", (n / 8) % 200},
                                                       {"function", {{"arguments", "{\"path\":\"src/App.tsx\",\"co"}}}}})}});
        break;
      default:
        out += ": keep-alive\n\n";
        break;
    }
    ++n;
  }
  // The stream closes in order: a chunk with an empty delta and a finish reason, the usage chunk
  // with no choices, then the end marker, which is not JSON.
  out += data_line(json::object(), "stop");
  out += "data: " + orvane::dump_json(json{{"choices", json::array()}, {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 2}}}}) + "\n\n";
  out += "data: [DONE]\n\n";
  return out;
}

// Keeps the shortest of the rounds, the one least disturbed by other work on the machine. The feed
// runs once per round, so each lambda passed in has to reset its own counters, or the figures
// printed would be summed over the rounds.
template <typename Feed>
double best_seconds(const std::string& stream, Feed feed) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    feed(stream);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // Megabytes are decimal, so 50 asks for 50,000,000 bytes. The rates use the real length of the
  // stream, which runs slightly past that.
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  const std::string stream = generate(megabytes * 1000 * 1000);
  const double size_mb = static_cast<double>(stream.size()) / 1e6;

  std::size_t pieces = 0;
  std::size_t text_bytes = 0;
  const double reader_seconds = best_seconds(stream, [&](const std::string& bytes) {
    pieces = 0;
    // The reader carries state from one read to the next, so each round builds a fresh one. Its
    // callback only counts, which keeps the cost of handling the pieces out of the figure.
    orvane::agent::TurnReader reader([&](const orvane::agent::Delta&) { ++pieces; });
    // Reads are cut at fixed offsets without regard to lines or UTF-8 characters, so the reader
    // has to join what a boundary splits. The last substr is clamped to the bytes that remain.
    for (std::size_t at = 0; at < bytes.size(); at += kReadBytes)
      reader.feed(std::string_view(bytes).substr(at, kReadBytes));
    // Finishing the turn is part of the timed work. If it fails, the reply text is reported as 0
    // bytes.
    auto turn = reader.finish(false, std::nullopt);
    text_bytes = turn ? turn->text.size() : 0;
  });

  std::size_t lines = 0;
  const double split_seconds = best_seconds(stream, [&](const std::string& bytes) {
    std::string buffer;
    lines = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kReadBytes) {
      buffer.append(std::string_view(bytes).substr(at, kReadBytes));
      std::size_t start = 0;
      for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) ++lines;
      // Drops the complete lines in one go and keeps the unfinished tail, which the next read
      // completes. Erasing after each line instead would move the rest of the buffer every time.
      buffer.erase(0, start);
    }
  });

  // A second reference: the same split plus one JSON parse per data line,
  // which is the floor for any reader that parses each chunk once.
  std::size_t parsed = 0;
  const double parse_seconds = best_seconds(stream, [&](const std::string& bytes) {
    std::string buffer;
    parsed = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kReadBytes) {
      buffer.append(std::string_view(bytes).substr(at, kReadBytes));
      std::size_t start = 0;
      for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line = std::string_view(buffer).substr(start, end - start);
        // Lets through only data lines holding a JSON object; empty lines, comments and the [DONE]
        // marker are skipped. The view points into the buffer, so it must not be used after the
        // erase below.
        if (!line.starts_with("data: {")) continue;
        // Dropping six characters removes "data: " and keeps the brace. With exceptions turned
        // off, bad JSON gives a discarded value, which is not counted.
        const json value = json::parse(line.substr(6), nullptr, false);
        parsed += value.is_discarded() ? 0 : 1;
      }
      buffer.erase(0, start);
    }
  });

  std::printf("stream: %.1f MB, %zu lines, %zu pieces handed on, %zu bytes of reply text\n", size_mb, lines, pieces,
              text_bytes);
  std::printf("reader:     %8.1f MB/s (%.3f s, best of %d)\n", size_mb / reader_seconds, reader_seconds, kRounds);
  std::printf("line split: %8.1f MB/s (%.3f s, best of %d)\n", size_mb / split_seconds, split_seconds, kRounds);
  std::printf("split+parse:%8.1f MB/s (%.3f s, best of %d, %zu chunks)\n", size_mb / parse_seconds, parse_seconds,
              kRounds, parsed);
  // The two figures are inverses: a split of 0.02 s and a reader of 0.2 s print 0.100 and 10.0x.
  std::printf("ratio reader / line split: %.3f (the reader takes %.1fx the time of a plain split)\n",
              split_seconds / reader_seconds, reader_seconds / split_seconds);
#ifndef NDEBUG
  std::printf("note: built without optimisation; configure with -DCMAKE_BUILD_TYPE=Release for real figures\n");
#endif
  return 0;
}
