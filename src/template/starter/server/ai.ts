// Orvane keeps this file up to date: do not edit it.
//
// The app's access to the class's AI model, on the server side only. Orvane
// runs the app with ORVANE_AI_URL (and ORVANE_AI_KEY) pointing at its own
// relay, so no key ever sits in the app.
//
//   const answer = await chat("한 줄로 인사해 줘");
//   for await (const piece of chatStream([{ role: "user", content: "시를 써 줘" }])) { ... }

export type ChatMessage = {
  role: "system" | "user" | "assistant";
  content: string;
};

export type ChatOptions = {
  /** Sent before the messages as a system message. */
  system?: string;
  temperature?: number;
  maxTokens?: number;
};

function endpoint(): string {
  const base = process.env.ORVANE_AI_URL;
  if (!base) throw new Error("ORVANE_AI_URL is not set: run the app from Orvane desktop.");
  return `${base.replace(/\/+$/, "")}/chat/completions`;
}

function messagesOf(input: string | ChatMessage[], options: ChatOptions): ChatMessage[] {
  const messages: ChatMessage[] = typeof input === "string" ? [{ role: "user", content: input }] : [...input];
  if (options.system) messages.unshift({ role: "system", content: options.system });
  return messages;
}

async function post(input: string | ChatMessage[], options: ChatOptions, stream: boolean): Promise<Response> {
  const url = endpoint();
  const headers: Record<string, string> = { "content-type": "application/json" };
  const key = process.env.ORVANE_AI_KEY;
  if (key) headers.authorization = `Bearer ${key}`;
  const response = await fetch(url, {
    method: "POST",
    headers,
    body: JSON.stringify({
      model: "default",
      messages: messagesOf(input, options),
      temperature: options.temperature,
      max_tokens: options.maxTokens,
      stream,
    }),
  });
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    throw new Error(`AI request failed (${response.status}): ${text.slice(0, 300)}`);
  }
  return response;
}

/** Answers the model's reply to one request. */
export async function chat(input: string | ChatMessage[], options: ChatOptions = {}): Promise<string> {
  const response = await post(input, options, false);
  const data: any = await response.json();
  const content = data?.choices?.[0]?.message?.content;
  return typeof content === "string" ? content : "";
}

function pieceOf(line: string): string | null {
  const text = line.trim();
  if (!text.startsWith("data:")) return null;
  const payload = text.slice(5).trim();
  if (!payload || payload === "[DONE]") return null;
  try {
    const content = JSON.parse(payload)?.choices?.[0]?.delta?.content;
    return typeof content === "string" && content ? content : null;
  } catch {
    return null;
  }
}

/** Answers the model's reply piece by piece, as it is written. */
export async function* chatStream(input: string | ChatMessage[], options: ChatOptions = {}): AsyncGenerator<string> {
  const response = await post(input, options, true);
  if (!response.body) return;
  const decoder = new TextDecoder();
  let pending = "";
  for await (const chunk of response.body as unknown as AsyncIterable<Uint8Array>) {
    pending += decoder.decode(chunk, { stream: true });
    let end: number;
    while ((end = pending.indexOf("\n")) >= 0) {
      const piece = pieceOf(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (piece !== null) yield piece;
    }
  }
  pending += decoder.decode();
  const last = pieceOf(pending);
  if (last !== null) yield last;
}
