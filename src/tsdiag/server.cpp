#include "tsdiag/server.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/student_shell.h"
#include "tsdiag/frames.h"
#include "util/rt.h"

namespace orvane::tsdiag {
namespace fs = std::filesystem;

void Responses::await(std::uint64_t sequence) {
  std::lock_guard lock(mutex_);
  awaited_.emplace(sequence, std::nullopt);
}

void Responses::sent() {
  std::lock_guard lock(mutex_);
  ++unanswered_;
}

bool Responses::push(json response) {
  const auto request = uint_field(response, "request_seq");
  std::lock_guard lock(mutex_);
  if (dropped_) return false;
  if (request) {
    if (const auto awaited = awaited_.find(*request); awaited != awaited_.end() && !awaited->second) {
      awaited->second = std::move(response);
      arrived_.notify_one();
      return true;
    }
  }
  // Passed over: an answer to a request whose answer nobody awaits, or one
  // the server was never sent or has answered already.
  if (unanswered_ > 0) {
    --unanswered_;
    return true;
  }
  if (++spare_ <= kSpareAnswers) return true;
  fault_ = std::to_string(spare_) + " answers to requests never sent or answered already, more than the " +
           std::to_string(kSpareAnswers) + " a server may send";
  return false;
}

void Responses::close(std::string fault) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (!fault.empty()) fault_ = std::move(fault);
  arrived_.notify_one();
}

void Responses::drop() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  awaited_.clear();
}

std::variant<json, Responses::Ended, Responses::TimedOut> Responses::receive(
    std::uint64_t sequence, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  const auto awaited = awaited_.find(sequence);
  if (awaited == awaited_.end()) return Ended{fault_};  // never awaited: nothing will come
  arrived_.wait_until(lock, deadline, [&] { return awaited->second.has_value() || closed_; });
  std::optional<json> answer = std::move(awaited->second);
  awaited_.erase(awaited);
  if (answer) return std::move(*answer);
  if (closed_) return Ended{fault_};
  return TimedOut{};
}

std::optional<std::string> Responses::fault() {
  std::lock_guard lock(mutex_);
  if (!closed_ || fault_.empty()) return std::nullopt;
  return fault_;
}

Server::~Server() {
  responses_->drop();
  input_.reset();
  // The server is stopped as every student command is (its watch asked
  // first, then its group killed) when the Child goes: a SIGKILL to the
  // server's own process would end its watch and leave what it detached.
}

std::string request_line(std::string_view command, const json& arguments, std::uint64_t sequence) {
  const json request = {{"arguments", arguments}, {"command", command}, {"seq", sequence}, {"type", "request"}};
  return dump_json(request) + "\n";
}

std::pair<bool, std::uint64_t> Server::write(std::string_view command, json arguments, bool awaited) {
  ++sequence_;
  // Said before the request is written, so an answer arriving at once is kept.
  if (awaited) {
    responses_->await(sequence_);
  } else {
    responses_->sent();
  }
  const bool written = input_.valid() && process::write_to_child(input_.get(), request_line(command, arguments, sequence_));
  return {written, sequence_};
}

std::pair<bool, std::uint64_t> Server::send(std::string_view command, json arguments) {
  return write(command, std::move(arguments), false);
}

std::pair<bool, std::uint64_t> Server::ask(std::string_view command, json arguments) {
  return write(command, std::move(arguments), true);
}

void Server::sync(const fs::path& folder, const fs::path& file, Modified time) {
  const std::string name = file.string();
  if (const auto known = opened_.find(file); known != opened_.end()) {
    known->second = time;
    send("reload", {{"file", name}, {"tmpfile", name}});
  } else {
    opened_.emplace(file, time);
    send("open", {{"file", name}, {"projectRootPath", folder.string()}});
  }
}

std::vector<fs::path> Server::catch_up(const std::function<Modified(const fs::path&)>& modified) const {
  std::vector<fs::path> changed;
  for (const auto& [file, recorded] : opened_) {
    if (modified(file) != recorded) changed.push_back(file);
  }
  return changed;
}

std::unique_ptr<Server> start(const fs::path& folder, const fs::path& runtime_root) {
  process::Command command = runtime::student_shell(std::string(kServerCommand), folder, runtime_root);
  command.stdin_mode = process::Stdio::pipe;
  command.stdout_mode = process::Stdio::pipe;
  command.stderr_mode = process::Stdio::null;
  auto spawned = process::spawn(command);
  if (!spawned) return nullptr;
  Fd input = spawned->take_stdin();
  auto output = std::make_shared<Fd>(spawned->take_stdout());
  auto child = std::make_shared<process::Child>(std::move(*spawned));
  auto responses = std::make_shared<Responses>();

  auto reader = rt::spawn_thread("tsserver-read", [output, responses, server = std::weak_ptr(child), folder] {
    FrameReader frames([&output](char* buffer, std::size_t size) -> std::ptrdiff_t {
      while (true) {
        const ssize_t got = ::read(output->get(), buffer, size);
        if (got < 0 && errno == EINTR) continue;
        return got;
      }
    });
    while (auto response = frames.next_response()) {
      if (!responses->push(std::move(*response))) break;
    }
    output->reset();
    responses->close(frames.fault());
    const auto fault = responses->fault();
    if (!fault) return;
    // Ended here rather than at the next report: until then it would go on
    // writing, or wait, beside the program.
    std::fprintf(stderr, "orvane: TypeScript check of %s: the language server sent %s; it is stopped\n",
                 folder.c_str(), fault->c_str());
    if (const auto running = server.lock()) running->end();
  });
  if (!reader) return nullptr;  // the Child goes with its group
  reader->detach();
  return std::make_unique<Server>(std::move(child), std::move(input), std::move(responses));
}

}  // namespace orvane::tsdiag
