"""Model API: GET /api/v1/models and POST /api/v1/chat/completions.

Built-in replies (a script replaces them per request):
- models: one entry named "default" served by MODEL_ROOT with the class
  server's own "orvane" facts;
- chat completions: a short streamed reply REPLY_TEXT in three pieces,
  finish reason "stop", a usage-only chunk with empty "choices", [DONE].
  A body that is not JSON gets 400; "stream" not true gets one JSON completion.
"""

MODEL_ROOT = "classroom/test-model"
MODEL_FACTS = {"context_length": 131072, "max_output_tokens": 8192,
               "reasoning_effort": "medium", "images": True}
REPLY_PIECES = ["Hello", " from the", " classroom."]
REPLY_TEXT = "".join(REPLY_PIECES)
USAGE = {"prompt_tokens": 12, "completion_tokens": 5, "total_tokens": 17}


def models_reply():
    return {"object": "list",
            "data": [{"id": "default", "root": MODEL_ROOT, "object": "model",
                      "owned_by": "classroom", "orvane": dict(MODEL_FACTS)}]}


def _chunk(delta, finish_reason=None):
    return {"id": "chatcmpl-classroom", "object": "chat.completion.chunk", "model": MODEL_ROOT,
            "choices": [{"index": 0, "delta": delta, "finish_reason": finish_reason}]}


def stream_chunks():
    chunks = [_chunk({"role": "assistant", "content": ""})]
    chunks += [_chunk({"content": piece}) for piece in REPLY_PIECES]
    chunks.append(_chunk({}, "stop"))
    chunks.append({"id": "chatcmpl-classroom", "object": "chat.completion.chunk",
                   "model": MODEL_ROOT, "choices": [], "usage": dict(USAGE)})
    return chunks


def register(router):
    def models(request):
        return {"json": models_reply()}

    def chat_completions(request):
        if not isinstance(request.json, dict):
            return {"status": 400, "json": {"error": {"message": "the body must be a JSON object",
                                                      "code": 400}}}
        if request.json.get("stream") is not True:
            return {"json": {"id": "chatcmpl-classroom", "object": "chat.completion",
                             "model": MODEL_ROOT,
                             "choices": [{"index": 0, "finish_reason": "stop",
                                          "message": {"role": "assistant", "content": REPLY_TEXT}}],
                             "usage": dict(USAGE)}}
        return {"sse": stream_chunks(), "done": True}

    router.get("/api/v1/models", models)
    router.post("/api/v1/chat/completions", chat_completions)
