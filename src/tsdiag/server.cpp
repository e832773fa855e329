#include "tsdiag/server.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/student_shell.h"
#include "tsdiag/frames.h"
#include "util/rt.h"

namespace orvane::tsdiag {
namespace fs = std::filesystem;

bool Responses::push(json response) {
  std::lock_guard lock(mutex_);
  if (dropped_) return false;
  queue_.push_back(std::move(response));
  arrived_.notify_one();
  return true;
}

void Responses::close(std::string fault) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  fault_ = std::move(fault);
  arrived_.notify_one();
}

void Responses::drop() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  queue_.clear();
}

std::variant<json, Responses::Ended, Responses::TimedOut> Responses::receive(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  arrived_.wait_until(lock, deadline, [this] { return !queue_.empty() || closed_; });
  if (!queue_.empty()) {
    json response = std::move(queue_.front());
    queue_.pop_front();
    return response;
  }
  if (closed_) return Ended{fault_};
  return TimedOut{};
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

std::pair<bool, std::uint64_t> Server::send(std::string_view command, json arguments) {
  ++sequence_;
  const bool written = input_.valid() && process::write_to_child(input_.get(), request_line(command, arguments, sequence_));
  return {written, sequence_};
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
  auto child = process::spawn(command);
  if (!child) return nullptr;
  Fd input = child->take_stdin();
  auto output = std::make_shared<Fd>(child->take_stdout());
  auto responses = std::make_shared<Responses>();

  auto reader = rt::spawn_thread("tsserver-read", [output, responses] {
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
  });
  if (!reader) return nullptr;  // the Child goes with its group
  reader->detach();
  return std::make_unique<Server>(std::move(*child), std::move(input), std::move(responses));
}

}  // namespace orvane::tsdiag
