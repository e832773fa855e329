// The starter's AI module (server/ai.ts) against a loopback stand-in of the
// application's relay: the request it sends, plain and streamed replies, and
// its error texts.
import assert from "node:assert/strict";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { copyApp } from "./lib.mjs";

const requests = [];
let reply = () => {};
let server;
let base;
let ai;

function useEnv(url, key) {
  if (url === undefined) delete process.env.ORVANE_AI_URL;
  else process.env.ORVANE_AI_URL = url;
  if (key === undefined) delete process.env.ORVANE_AI_KEY;
  else process.env.ORVANE_AI_KEY = key;
}

async function collect(stream) {
  const pieces = [];
  for await (const piece of stream) pieces.push(piece);
  return pieces;
}

describe("AI access", () => {
  before(async () => {
    const folder = copyApp("ai");
    ai = await import(pathToFileURL(path.join(folder, "server", "ai.ts")).href);
    server = http.createServer((request, response) => {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        requests.push({ method: request.method, url: request.url, headers: request.headers, body: JSON.parse(body) });
        reply(response);
      });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    base = `http://127.0.0.1:${server.address().port}/v1`;
  });

  after(() => server.close());

  test("chat posts the request and answers the first choice's content", async () => {
    useEnv(`${base}/`, "relay-key");
    requests.length = 0;
    reply = (response) => {
      response.setHeader("content-type", "application/json");
      response.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "안녕하세요" } }, { message: { content: "other" } }] }));
    };
    const answer = await ai.chat("인사해 줘", { system: "짧게", temperature: 0.2, maxTokens: 50 });
    assert.equal(answer, "안녕하세요");
    assert.equal(requests.length, 1);
    const [sent] = requests;
    assert.equal(sent.method, "POST");
    assert.equal(sent.url, "/v1/chat/completions");
    assert.equal(sent.headers.authorization, "Bearer relay-key");
    assert.deepEqual(sent.body, {
      model: "default",
      messages: [
        { role: "system", content: "짧게" },
        { role: "user", content: "인사해 줘" },
      ],
      temperature: 0.2,
      max_tokens: 50,
      stream: false,
    });
  });

  test("chat takes a list of messages, sends no key when there is none, and answers empty text without content", async () => {
    useEnv(base, undefined);
    requests.length = 0;
    reply = (response) => response.end(JSON.stringify({ choices: [] }));
    const messages = [
      { role: "user", content: "1" },
      { role: "assistant", content: "2" },
      { role: "user", content: "3" },
    ];
    assert.equal(await ai.chat(messages), "");
    assert.equal(requests[0].headers.authorization, undefined);
    assert.deepEqual(requests[0].body.messages, messages);
    assert.equal(requests[0].body.stream, false);
  });

  test("chatStream passes on the delta pieces of the event stream", async () => {
    useEnv(base, "k");
    requests.length = 0;
    const delta = (content) => JSON.stringify({ choices: [{ delta: { content } }] });
    reply = (response) => {
      response.setHeader("content-type", "text/event-stream");
      const parts = [
        ": keep-alive comment\n\n",
        `data: ${delta("가")}\n\nda`,
        `ta: ${delta("나")}\r\n\r\n`,
        "data: not json\n",
        `data: ${JSON.stringify({ choices: [{ delta: {} }] })}\n`,
        `   data:${delta("다")}   \n`,
        "data: [DONE]\n",
        `data: ${delta("라")}`,
      ];
      let next = 0;
      const send = () => {
        if (next === parts.length) return response.end();
        response.write(parts[next++]);
        setTimeout(send, 10);
      };
      send();
    };
    const pieces = await collect(ai.chatStream("시를 써 줘", { maxTokens: 10 }));
    assert.deepEqual(pieces, ["가", "나", "다", "라"]);
    assert.equal(requests[0].body.stream, true);
    assert.equal(requests[0].body.max_tokens, 10);
  });

  test("a failed request throws the status and the start of the answer", async () => {
    useEnv(base, "k");
    reply = (response) => {
      response.statusCode = 429;
      response.end("x".repeat(500));
    };
    await assert.rejects(ai.chat("hi"), { message: `AI request failed (429): ${"x".repeat(300)}` });
    await assert.rejects(collect(ai.chatStream("hi")), { message: `AI request failed (429): ${"x".repeat(300)}` });
  });

  test("without ORVANE_AI_URL nothing is sent", async () => {
    useEnv(undefined, "k");
    requests.length = 0;
    const message = "ORVANE_AI_URL is not set: run the app from Orvane desktop.";
    await assert.rejects(ai.chat("hi"), { message });
    await assert.rejects(collect(ai.chatStream("hi")), { message });
    assert.equal(requests.length, 0);
  });
});
