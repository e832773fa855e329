// The command bridge of `main`: the page script that the embedded UI's top
// frame gets, and the handler that checks and delivers its calls.
//
// Page side (window.__ORVANE_SHELL__, frozen, in the top frame of our pages):
//   invoke(name, args)      → Promise of the answer; rejected with the error text
//   listen(event, handler)  → Promise of an unlisten function; handler({event, payload})
//   onDragDrop(handler)     → Promise of an unlisten function; handler({type, paths, position})
//                             with type "enter", "over", "drop" or "leave"
//   version()               → Promise of the application's version ("plugin:app|version")
//
// Only the top frame holds the token, in a closure: frames of other origins
// inside `main` (the preview) can post to the handler, but without the token
// every message is refused, and nothing runs.
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "shell/gtk/gtk_platform.h"
#include "shell/shell_commands.h"
#include "util/text.h"

namespace orvane::shell::gtk {

namespace {

constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__ORVANE_SHELL__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.@HANDLER@;
  if (!port) return;
  const post = port.postMessage.bind(port);
  const token = '@TOKEN@';
  const listeners = new Map();
  const invoke = (name, args) => {
    let text;
    try { text = JSON.stringify(args === undefined ? {} : args); } catch (e) { return Promise.reject(String(e)); }
    return post({ token, name: String(name), args: text === undefined ? 'null' : text })
      .catch((e) => { throw (e && typeof e.message === 'string') ? e.message : String(e); });
  };
  const listen = async (event, handler) => {
    event = String(event);
    // Registered before the program hears of it, so a kept event it delivers
    // right after finds the listener.
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = (payload) => handler({ event, payload });
    listeners.get(event).add(entry);
    try {
      await invoke('plugin:event|listen', { event });
    } catch (e) {
      listeners.get(event).delete(entry);
      throw e;
    }
    return () => {
      const set = listeners.get(event);
      if (set) set.delete(entry);
      invoke('plugin:event|unlisten', { event }).catch(() => {});
    };
  };
  const dragTypes = { 'drag-enter': 'enter', 'drag-over': 'over', 'drag-drop': 'drop', 'drag-leave': 'leave' };
  const onDragDrop = async (handler) => {
    const stops = await Promise.all(Object.keys(dragTypes).map((event) =>
      listen(event, ({ payload }) => handler({ type: dragTypes[event], paths: (payload && payload.paths) || [],
                                                position: (payload && payload.position) || { x: 0, y: 0 } }))));
    return () => stops.forEach((stop) => stop());
  };
  const deliver = (name, payload) => {
    for (const entry of Array.from(listeners.get(name) || [])) {
      try { entry(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__orvane_shell_deliver', { value: deliver, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__ORVANE_SHELL__', {
    value: Object.freeze({ invoke, listen, onDragDrop, version: () => invoke('plugin:app|version', {}) }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// The web engine's version, "2.46.5": the shell's own version.
std::string engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

std::string property_text(JSCValue* object, const char* name) {
  GRef<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return "";
  return text_of(GText(jsc_value_to_string(value.get())));
}

bool same_token(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

// WebKit reads an answer's value in its own shared script context, which it
// lets go after ten seconds without use and makes anew (another engine, with
// its own string table) at its next use. A value made in a context WebKit has
// let go is read under the other engine's lock: the strings of both are then
// freed twice, and the program ends in the allocator. A context WebKit handed
// out this long ago at most is still its own.
constexpr auto kScriptContextKept = std::chrono::seconds(5);

// Replies with the JSON text `answer` as a value made in `context`, which
// must be WebKit's current script context.
void reply_value(GtkPlatform& platform, JSCContext* context, WebKitScriptMessageReply* reply,
                 const std::string& answer) {
  StallWatch::Piece replying(platform.stall_watch(), StallWatch::Work::toolkit, "WebKit's reply to a page call");
  GRef<JSCValue> value(jsc_value_new_from_json(context, answer.c_str()));
  if (!value || jsc_context_get_exception(context)) {
    jsc_context_clear_exception(context);
    webkit_script_message_reply_return_error_message(reply, "the answer is not JSON");
    return;
  }
  webkit_script_message_reply_return_value(reply, value.get());
}

// One page call waiting for its answer. The reply object is touched on the
// main thread only; the answer may come from any thread.
struct PendingReply {
  std::shared_ptr<GtkPlatform> platform;
  MessageReplyRef reply;
  std::once_flag answered;

  ~PendingReply() {
    // Released on the main thread: an unanswered reply answers the page
    // from its destructor, in WebKit's script context.
    auto held = std::make_shared<MessageReplyRef>(std::move(reply));
    platform->run_on_main([held] { held->reset(); });
  }
};

void answer_on_main(const std::shared_ptr<PendingReply>& pending, const Result<std::string>& answer) {
  if (!answer) {
    webkit_script_message_reply_return_error_message(pending->reply.get(), answer.error().c_str());
    return;
  }
  if (JSCContext* context = pending->platform->script_context()) {
    reply_value(*pending->platform, context, pending->reply.get(), *answer);
    return;
  }
  // WebKit may have let its context go: a trivial script's result comes in
  // the one it uses now.
  WebKitWebView* view = pending->platform->main_view();
  if (!view) {
    webkit_script_message_reply_return_error_message(pending->reply.get(), "the page is gone");
    return;
  }
  struct Waiting {
    std::shared_ptr<PendingReply> pending;
    std::string answer;
  };
  webkit_web_view_evaluate_javascript(
      view, "null", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto waiting = take_callback_data<Waiting>(data);
        GErrorSlot error;
        GRef<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        WebKitScriptMessageReply* reply = waiting->pending->reply.get();
        if (!value) {
          webkit_script_message_reply_return_error_message(reply, error.message("the page is gone").c_str());
          return;
        }
        JSCContext* context = jsc_value_get_context(value.get());
        waiting->pending->platform->note_script_context(context);
        reply_value(*waiting->pending->platform, context, reply, waiting->answer);
      },
      give_callback_data(Waiting{pending, *answer}));
}

// Answers a granted shell command and replies to the page: the answer as a
// value, or its error text as the rejection.
void reply_shell_command(GtkPlatform& platform, const Answering& answering, std::string_view name, const json& args,
                         JSCContext* context, WebKitScriptMessageReply* reply) {
  const auto answer = answering.platform ? answering.platform(platform, name, args)
                                         : answering.shell(ShellCall{.name = name,
                                                                     .args = args,
                                                                     .context = platform.context(),
                                                                     .shell_version = engine_version()});
  if (!answer) {
    webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    return;
  }
  reply_value(platform, context, reply, answer->dump());
}

}  // namespace

std::string bridge_script(const std::string& token) {
  return text::replace(text::replace(kBridgeScript, "@HANDLER@", kBridgeHandler), "@TOKEN@", token);
}

void GtkPlatform::handle_bridge_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  expect_main("handle_bridge_message");
  note_script_context(jsc_value_get_context(message));
  std::string name = jsc_value_is_object(message) ? property_text(message, "name") : "";
  // A sync command runs inside this call; an async one only starts.
  StallWatch::Piece piece(stall_watch(), name);
  auto refuse = [&](const std::string& text) { webkit_script_message_reply_return_error_message(reply, text.c_str()); };
  WebKitWebView* main = main_view();
  const char* top = main ? webkit_web_view_get_uri(main) : nullptr;
  // Only our own top frame holds the token, and only while `main` shows our pages.
  if (!top || scheme_of(top) != kUiScheme || !jsc_value_is_object(message) ||
      !same_token(property_text(message, "token"), token_)) {
    refuse(fmt::format("Command {} not allowed by ACL", name));
    return;
  }
  auto args = parse_json(property_text(message, "args"));
  if (!args) {
    refuse(fmt::format("{}: invalid arguments: {}", name, args.error()));
    return;
  }
  CallSite site{.window = std::string(kMainWindow), .webview = std::string(kMainWindow), .local = true, .url = top};
  if (launch_.context.permit) {
    if (auto allowed = launch_.context.permit(site, name); !allowed) {
      refuse(allowed.error());
      return;
    }
  }

  if (name.starts_with("plugin:")) {
    // The grants are built from the rows (the permissions test ties them),
    // and the platform is not prepared while a row lacks an answer
    // (gather_answers): a name answers_ does not hold is not a command any
    // page may run.
    const auto found = answers_.find(name);
    if (found == answers_.end()) {
      refuse(fmt::format("Command {} not allowed by ACL", name));
      return;
    }
    reply_shell_command(*this, found->second, name, *args, jsc_value_get_context(message), reply);
    return;
  }

  auto pending = std::make_shared<PendingReply>();
  pending->platform = shared_from_this();
  pending->reply = MessageReplyRef(webkit_script_message_reply_ref(reply));
  Invocation call{
      .command = name,
      .args = std::move(*args),
      .site = std::move(site),
      .reply =
          [pending](Result<std::string> answer) {
            std::call_once(pending->answered, [&] {
              pending->platform->run_on_main(
                  [pending, answer = std::move(answer)] { answer_on_main(pending, answer); });
            });
          },
  };
  if (!launch_.command_handler || !launch_.command_handler(call))
    call.reply(command_not_found(name));
}

void GtkPlatform::note_script_context(JSCContext* context) {
  expect_main("note_script_context");
  if (exit_requested_) return;  // let go at the exit (finish_exit)
  if (context != script_context_.get()) script_context_ = GRef<JSCContext>(JSC_CONTEXT(g_object_ref(context)));
  script_context_at_ = std::chrono::steady_clock::now();
}

JSCContext* GtkPlatform::script_context() {
  expect_main("script_context");
  if (std::chrono::steady_clock::now() - script_context_at_ >= kScriptContextKept) script_context_ = {};
  return script_context_.get();
}

}  // namespace orvane::shell::gtk
