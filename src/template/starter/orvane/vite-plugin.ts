// Orvane's development-server plugin. Orvane keeps this file up to date: do not
// edit it (your changes would be replaced the next time the activity opens).
//
// It runs the app's API (server/api.ts) inside the dev server, adds the page
// limits to every page (also in the built app), and, while the dev server
// runs, reports the page shown in the preview, its errors and its pictures.
import fs from "node:fs";
import path from "node:path";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { Plugin, ResolvedConfig, ViteDevServer } from "vite";

const PAGE_TEXT_LIMIT = 8000;
const LOG_MESSAGE_LIMIT = 4000;
const LOG_SIZE_LIMIT = 200_000;
const BODY_LIMIT = 1_000_000;

// ---------------------------------------------------------------------------
// Page limits: runs first on every page, in the preview and once deployed.
// It is turned into source text, so it uses nothing from outside itself.
function pageLimits(base: string) {
  const w = window as any;

  // 1. Nothing of the browser's storage outlives a reload.
  try {
    const memoryStorage = () => {
      const data = new Map<string, string>();
      const api: any = {
        get length() {
          return data.size;
        },
        key: (index: number) => Array.from(data.keys())[index] ?? null,
        getItem: (key: string) => (data.has(String(key)) ? data.get(String(key)) : null),
        setItem: (key: string, value: unknown) => void data.set(String(key), String(value)),
        removeItem: (key: string) => void data.delete(String(key)),
        clear: () => data.clear(),
      };
      return new Proxy(api, {
        get: (target, name) =>
          name in target ? target[name] : typeof name === "string" ? (data.get(name) ?? undefined) : undefined,
        set: (target, name, value) => {
          if (typeof name === "string" && !(name in target)) data.set(name, String(value));
          return true;
        },
        deleteProperty: (_target, name) => (typeof name === "string" ? data.delete(name) || true : true),
        has: (target, name) => name in target || (typeof name === "string" && data.has(name)),
        ownKeys: () => Array.from(data.keys()),
        getOwnPropertyDescriptor: (_target, name) =>
          typeof name === "string" && data.has(name)
            ? { value: data.get(name), writable: true, enumerable: true, configurable: true }
            : undefined,
      });
    };
    for (const name of ["localStorage", "sessionStorage"]) {
      Object.defineProperty(w, name, { value: memoryStorage(), configurable: true, enumerable: true });
    }
    Object.defineProperty(w, "indexedDB", { value: undefined, configurable: true });
    const cookies = new Map<string, string>();
    Object.defineProperty(document, "cookie", {
      configurable: true,
      get: () => Array.from(cookies, ([name, value]) => (name ? `${name}=${value}` : value)).join("; "),
      set: (text: unknown) => {
        const [pair, ...attributes] = String(text).split(";");
        const at = pair.indexOf("=");
        const name = (at < 0 ? "" : pair.slice(0, at)).trim();
        const value = (at < 0 ? pair : pair.slice(at + 1)).trim();
        let expired = false;
        for (const attribute of attributes) {
          const [key, ...rest] = attribute.split("=");
          const setting = rest.join("=").trim();
          const lower = key.trim().toLowerCase();
          if (lower === "max-age" && Number(setting) <= 0) expired = true;
          if (lower === "expires") {
            const when = new Date(setting);
            if (!Number.isNaN(when.getTime()) && when.getUTCFullYear() === 1970 && when.getUTCMonth() === 0 && when.getUTCDate() === 1) {
              expired = true;
            }
          }
        }
        if (expired) cookies.delete(name);
        else cookies.set(name, value);
      },
    });
  } catch {}

  // 2. Requests to the same origin that lie outside the app's sub-path go into it.
  try {
    if (base !== "/") {
      const inside = (input: string): string => {
        try {
          const url = new URL(input, location.href);
          if (url.origin !== location.origin) return input;
          if (url.pathname.startsWith(base) || `${url.pathname}/` === base) return input;
          url.pathname = base + url.pathname.slice(1);
          return url.href;
        } catch {
          return input;
        }
      };
      const originalFetch = w.fetch;
      w.fetch = function (input: any, init?: any) {
        if (typeof input === "string") return originalFetch.call(this, inside(input), init);
        if (input instanceof URL) return originalFetch.call(this, inside(input.href), init);
        if (input instanceof Request) {
          const moved = inside(input.url);
          return originalFetch.call(this, moved === input.url ? input : new Request(moved, input), init);
        }
        return originalFetch.call(this, input, init);
      };
      const originalOpen = XMLHttpRequest.prototype.open;
      XMLHttpRequest.prototype.open = function (this: XMLHttpRequest, method: string, url: string | URL, ...rest: any[]) {
        return (originalOpen as any).call(this, method, inside(String(url)), ...rest);
      } as any;
      if (w.EventSource) {
        const OriginalEventSource = w.EventSource;
        const Moved = function (url: string | URL, options?: any) {
          return new OriginalEventSource(inside(String(url)), options);
        };
        Moved.prototype = OriginalEventSource.prototype;
        for (const key of ["CONNECTING", "OPEN", "CLOSED"]) (Moved as any)[key] = OriginalEventSource[key];
        w.EventSource = Moved;
      }
    }
  } catch {}

  // 3. Device features that work on any computer.
  try {
    const media = w.HTMLMediaElement && w.HTMLMediaElement.prototype;
    if (media && media.play) {
      const originalPlay = media.play;
      media.play = function (this: HTMLMediaElement) {
        const result = originalPlay.call(this);
        if (!result || typeof result.catch !== "function") return result;
        return result.catch((error: any) => {
          if (error && error.name === "AbortError") return undefined;
          if (error && error.name === "NotAllowedError" && !this.muted) {
            this.muted = true;
            return originalPlay.call(this);
          }
          throw error;
        });
      };
    }
  } catch {}

  try {
    const devices = navigator.mediaDevices as any;
    if (devices && devices.getUserMedia) {
      const original = devices.getUserMedia.bind(devices);
      const silentAudio = (): MediaStreamTrack[] => {
        try {
          const context = new (w.AudioContext || w.webkitAudioContext)();
          const destination = context.createMediaStreamDestination();
          const gain = context.createGain();
          gain.gain.value = 0;
          const oscillator = context.createOscillator();
          oscillator.connect(gain).connect(destination);
          oscillator.start();
          return destination.stream.getAudioTracks();
        } catch {
          return [];
        }
      };
      const substituteCamera = (withAudio: boolean): MediaStream => {
        const canvas = document.createElement("canvas");
        canvas.width = 640;
        canvas.height = 480;
        const context = canvas.getContext("2d")!;
        const draw = () => {
          context.fillStyle = "#1f2937";
          context.fillRect(0, 0, 640, 480);
          context.fillStyle = "#ffffff";
          context.textAlign = "center";
          context.font = "bold 28px sans-serif";
          context.fillText("카메라를 사용할 수 없어요", 320, 210);
          context.font = "20px sans-serif";
          context.fillText("대신 보여 주는 화면이에요", 320, 250);
          context.fillText(new Date().toLocaleTimeString(), 320, 300);
        };
        draw();
        const timer = setInterval(draw, 1000 / 25);
        const stream: MediaStream = (canvas as any).captureStream(25);
        const track = stream.getVideoTracks()[0];
        if (track) {
          const stop = track.stop.bind(track);
          track.stop = () => {
            clearInterval(timer);
            stop();
          };
        }
        if (withAudio) for (const audio of silentAudio()) stream.addTrack(audio);
        return stream;
      };
      devices.getUserMedia = async (constraints: any = {}) => {
        const wantsVideo = !!constraints.video;
        const wantsAudio = !!constraints.audio;
        let firstError: unknown;
        try {
          return await original(constraints);
        } catch (error) {
          firstError = error;
        }
        const attempts: any[] = [];
        const specific = typeof constraints.video === "object" || typeof constraints.audio === "object";
        if (specific) attempts.push({ video: wantsVideo, audio: wantsAudio });
        if (wantsVideo) {
          try {
            const cameras = (await devices.enumerateDevices()).filter((d: MediaDeviceInfo) => d.kind === "videoinput");
            for (const camera of cameras) {
              if (camera.deviceId) attempts.push({ video: { deviceId: { exact: camera.deviceId } }, audio: wantsAudio });
            }
          } catch {}
          if (wantsAudio) attempts.push({ video: true, audio: false });
        }
        for (const attempt of attempts) {
          try {
            const stream: MediaStream = await original(attempt);
            if (wantsAudio && !attempt.audio) for (const audio of silentAudio()) stream.addTrack(audio);
            return stream;
          } catch {}
        }
        if (wantsVideo) return substituteCamera(wantsAudio);
        throw firstError;
      };
    }
  } catch {}

  try {
    const SEOUL = { latitude: 37.5665, longitude: 126.978, accuracy: 1000 };
    const position = (place: { latitude: number; longitude: number; accuracy: number }) => {
      const coords = {
        latitude: place.latitude,
        longitude: place.longitude,
        accuracy: place.accuracy,
        altitude: null,
        altitudeAccuracy: null,
        heading: null,
        speed: null,
      };
      const timestamp = Date.now();
      return { coords: { ...coords, toJSON: () => coords }, timestamp, toJSON: () => ({ coords, timestamp }) };
    };
    const nativeFetch = w.fetch;
    const guess = async () => {
      try {
        const controller = new AbortController();
        const timer = setTimeout(() => controller.abort(), 1500);
        const answer = await nativeFetch("https://get.geojs.io/v1/ip/geo.json", { signal: controller.signal });
        clearTimeout(timer);
        const data = await answer.json();
        const latitude = Number(data.latitude);
        const longitude = Number(data.longitude);
        if (Number.isFinite(latitude) && Number.isFinite(longitude)) return position({ latitude, longitude, accuracy: 800 });
      } catch {}
      return position(SEOUL);
    };
    const capped = (options: any) => ({
      ...(options || {}),
      timeout: Math.min(options && typeof options.timeout === "number" ? options.timeout : 5000, 6000),
    });
    const native: any = navigator.geolocation;
    const current = native && native.getCurrentPosition ? native.getCurrentPosition.bind(native) : null;
    const watch = native && native.watchPosition ? native.watchPosition.bind(native) : null;
    const clear = native && native.clearWatch ? native.clearWatch.bind(native) : null;
    const watches = new Map<number, { nativeId: number | null; timer: any }>();
    let nextWatch = 1;
    const replacement = {
      getCurrentPosition(success: (p: any) => void, _failure?: (e: any) => void, options?: any) {
        const fallback = () => void guess().then(success);
        if (!current) return fallback();
        try {
          current(success, fallback, capped(options));
        } catch {
          fallback();
        }
      },
      watchPosition(success: (p: any) => void, _failure?: (e: any) => void, options?: any) {
        const id = nextWatch++;
        const entry = { nativeId: null as number | null, timer: null as any };
        watches.set(id, entry);
        const fallback = () => {
          if (entry.timer !== null || !watches.has(id)) return;
          const tick = () => void guess().then((p) => watches.has(id) && success(p));
          tick();
          entry.timer = setInterval(tick, 5000);
        };
        if (!watch) fallback();
        else {
          try {
            entry.nativeId = watch(success, fallback, capped(options));
          } catch {
            fallback();
          }
        }
        return id;
      },
      clearWatch(id: number) {
        const entry = watches.get(id);
        if (!entry) return;
        watches.delete(id);
        if (entry.timer !== null) clearInterval(entry.timer);
        if (entry.nativeId !== null && clear) clear(entry.nativeId);
      },
    };
    Object.defineProperty(navigator, "geolocation", { value: replacement, configurable: true });
  } catch {}

  try {
    if (!w.SpeechRecognition && w.webkitSpeechRecognition) w.SpeechRecognition = w.webkitSpeechRecognition;
  } catch {}

  try {
    const copyByHand = (text: string) => {
      const field = document.createElement("textarea");
      field.value = text;
      field.setAttribute("readonly", "");
      field.style.position = "fixed";
      field.style.opacity = "0";
      field.style.left = "-9999px";
      document.body.appendChild(field);
      field.select();
      let copied = false;
      try {
        copied = document.execCommand("copy");
      } finally {
        field.remove();
      }
      return copied;
    };
    const clipboard: any = navigator.clipboard;
    const original = clipboard && clipboard.writeText ? clipboard.writeText.bind(clipboard) : null;
    const writeText = async (text: string) => {
      try {
        if (!original) throw new Error("clipboard unavailable");
        return await original(text);
      } catch (error) {
        if (!copyByHand(String(text))) throw error;
      }
    };
    if (clipboard) clipboard.writeText = writeText;
    else Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  } catch {}
}

// ---------------------------------------------------------------------------
// Page reporter: only while the dev server runs. Tells the preview which page
// is shown, answers its picture requests, and reports the page and its errors.
function pageReporter(base: string) {
  const framed = window.parent !== window;
  const route = () => {
    const here = location.pathname;
    const page = here.startsWith(base) ? `/${here.slice(base.length)}` : here;
    return page + location.search;
  };
  const tell = (message: unknown) => {
    if (!framed) return;
    try {
      window.parent.postMessage(message, "*");
    } catch {}
  };
  const announce = () => tell({ orvanePreview: location.href });
  for (const name of ["pushState", "replaceState"] as const) {
    const original = history[name];
    history[name] = function (this: History, ...args: any[]) {
      const result = (original as any).apply(this, args);
      announce();
      return result;
    } as any;
  }
  window.addEventListener("popstate", announce);
  announce();

  window.addEventListener("message", (event: MessageEvent) => {
    if (!framed || event.source !== window.parent) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.orvaneCapture === undefined || data.orvaneCapture === null) return;
    const id = data.orvaneCapture;
    import(/* @vite-ignore */ `${base}orvane/capture.ts`)
      .then((module: any) => module.capture())
      .then(
        (image: string) => tell({ orvaneCaptured: id, image }),
        (error: any) => tell({ orvaneCaptured: id, error: String((error && error.message) || error) }),
      );
  });

  const send = (address: string, body: unknown) => {
    try {
      void fetch(base + address, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
      }).catch(() => {});
    } catch {}
  };

  let lastReport = "";
  const report = () => {
    const text = ((document.body && document.body.innerText) || "").replace(/\n{3,}/g, "\n\n").slice(0, 8000);
    const body = { page: route(), title: document.title, text };
    const key = JSON.stringify(body);
    if (key === lastReport) return;
    lastReport = key;
    send("__orvane/page", body);
  };
  const start = () => {
    setTimeout(report, 300);
    setInterval(report, 1500);
  };
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start, { once: true });

  const log = (kind: string, message: string) => send("__orvane/log", { kind, message, page: route() });
  window.addEventListener("error", (event: ErrorEvent) => {
    log("error", (event.error && event.error.stack) || event.message || "error");
  });
  window.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    const reason: any = event.reason;
    log("unhandled rejection", (reason && (reason.stack || reason.message)) || String(reason));
  });
  const shown = (value: unknown): string => {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack || value.message;
    if (value && typeof value === "object") {
      try {
        return JSON.stringify(value);
      } catch {}
    }
    return String(value);
  };
  const originalError = console.error;
  console.error = function (...args: unknown[]) {
    try {
      log("console.error", args.map(shown).join(" "));
    } catch {}
    return originalError.apply(console, args);
  };
}

function scriptTag(marker: string, code: string): string {
  return `<script ${marker}>${code.replace(/<\/script/gi, "<\\/script")}</script>`;
}

function limitsTag(base: string): string {
  return scriptTag("data-orvane-limits", `(${pageLimits.toString()})(${JSON.stringify(base)});`);
}

function reporterTag(base: string): string {
  return scriptTag("data-orvane-reporter", `(${pageReporter.toString()})(${JSON.stringify(base)});`);
}

// Puts the scripts at the top of the page's head, each at most once.
function withScripts(html: string, base: string, reporter: boolean): string {
  let tags = "";
  if (!html.includes("data-orvane-limits")) tags += limitsTag(base);
  if (reporter && !html.includes("data-orvane-reporter")) tags += reporterTag(base);
  if (!tags) return html;
  const head = /<head[^>]*>/i.exec(html) ?? /<html[^>]*>/i.exec(html);
  if (!head) return tags + html;
  const at = head.index + head[0].length;
  return html.slice(0, at) + tags + html.slice(at);
}

function htmlFiles(folder: string, prefix = ""): string[] {
  let entries: fs.Dirent[];
  try {
    entries = fs.readdirSync(folder, { withFileTypes: true });
  } catch {
    return [];
  }
  return entries.flatMap((entry) => {
    const relative = prefix + entry.name;
    if (entry.isDirectory()) return htmlFiles(path.join(folder, entry.name), `${relative}/`);
    return entry.isFile() && entry.name.toLowerCase().endsWith(".html") && relative !== "index.html" ? [relative] : [];
  });
}

// ---------------------------------------------------------------------------
// Dev server side.

function readBody(request: IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    request.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size <= limit) chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

function readJson(body: Buffer): any {
  try {
    return JSON.parse(body.toString("utf8"));
  } catch {
    return undefined;
  }
}

function sendJson(response: ServerResponse, status: number, value: unknown) {
  response.statusCode = status;
  response.setHeader("content-type", "application/json; charset=utf-8");
  response.setHeader("cache-control", "no-store");
  response.end(JSON.stringify(value));
}

function sendEmpty(response: ServerResponse) {
  response.statusCode = 204;
  response.end();
}

function localTime(): string {
  const now = new Date();
  const two = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}T${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}`;
}

function appendBrowserLog(root: string, line: string) {
  const folder = path.join(root, ".orvane");
  const file = path.join(folder, "browser.log");
  try {
    fs.mkdirSync(folder, { recursive: true });
    let size = 0;
    try {
      size = fs.statSync(file).size;
    } catch {}
    if (size > LOG_SIZE_LIMIT) fs.writeFileSync(file, "");
    fs.appendFileSync(file, line);
  } catch (error) {
    console.error(`orvane: could not write .orvane/browser.log: ${String(error)}`);
  }
}

// Headers of one connection, not of the request the API sees.
const HOP_BY_HOP = new Set(["connection", "keep-alive", "proxy-connection", "transfer-encoding", "te", "trailer", "upgrade"]);

async function toRequest(request: IncomingMessage, target: string): Promise<Request> {
  const url = new URL(target, `http://${request.headers.host ?? "127.0.0.1"}`);
  const headers = new Headers();
  for (const [name, value] of Object.entries(request.headers)) {
    if (value === undefined || name.startsWith(":") || HOP_BY_HOP.has(name)) continue;
    if (Array.isArray(value)) for (const one of value) headers.append(name, one);
    else headers.set(name, value);
  }
  const method = request.method ?? "GET";
  const hasBody = method !== "GET" && method !== "HEAD";
  const body = hasBody ? await readBody(request, Number.MAX_SAFE_INTEGER) : undefined;
  return new Request(url, { method, headers, body: body as BodyInit | undefined });
}

async function sendResponse(response: ServerResponse, answer: Response) {
  response.statusCode = answer.status;
  answer.headers.forEach((value, name) => {
    if (name !== "set-cookie") response.setHeader(name, value);
  });
  const cookies = answer.headers.getSetCookie();
  if (cookies.length > 0) response.setHeader("set-cookie", cookies);
  if (!answer.body) {
    response.end();
    return;
  }
  response.flushHeaders();
  const reader = answer.body.getReader();
  response.on("close", () => void reader.cancel().catch(() => {}));
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      response.write(value);
    }
  } catch {}
  response.end();
}

// The API's errors should reach the answer and the log, not only Hono's
// "Internal Server Error": an app that keeps Hono's own error handler gets one
// that passes the error on.
function passErrorsOn(app: any) {
  try {
    if (typeof app?.onError !== "function" || typeof app?.constructor !== "function") return;
    const fresh = new app.constructor();
    if (app.errorHandler === fresh.errorHandler) {
      app.onError((error: unknown) => {
        throw error;
      });
    }
  } catch {}
}

async function runApi(server: ViteDevServer, root: string, request: IncomingMessage, response: ServerResponse, target: string) {
  let answer: Response;
  try {
    const module = await server.ssrLoadModule(path.join(root, "server", "api.ts"));
    const app = module.default;
    if (!app || typeof app.fetch !== "function") throw new Error("server/api.ts must `export default app` (a Hono app)");
    passErrorsOn(app);
    answer = await app.fetch(await toRequest(request, target));
  } catch (error: any) {
    if (error instanceof Error) server.ssrFixStacktrace(error);
    const text = `server/api.ts failed: ${(error && error.stack) || String(error)}`;
    console.error(text);
    if (!response.headersSent) {
      response.statusCode = 500;
      response.setHeader("content-type", "text/plain; charset=utf-8");
    }
    response.end(text);
    return;
  }
  await sendResponse(response, answer);
}

export default function orvane(): Plugin {
  let config: ResolvedConfig;
  let pageReport: string | null = null;

  return {
    name: "orvane",
    config() {
      // The picture module is loaded only on request; bundle its library up
      // front so that the first picture does not reload the page.
      return { optimizeDeps: { include: ["modern-screenshot"] } };
    },
    configResolved(resolved) {
      config = resolved;
    },
    transformIndexHtml(html, context) {
      return withScripts(html, config.base, Boolean(context.server));
    },
    configureServer(server) {
      const root = config.root;
      const base = config.base;
      server.middlewares.use((request, response, next) => {
        const target = request.url ?? "/";
        const pathname = target.split("?")[0];
        const method = request.method ?? "GET";
        // The app's own address without its trailing slash ("/app") is the
        // app too: a reload of it must not land on the server's own page.
        if (base !== "/" && pathname === base.slice(0, -1) && (method === "GET" || method === "HEAD")) {
          response.statusCode = 302;
          response.setHeader("location", base + target.slice(pathname.length));
          response.end();
          return;
        }
        if (!pathname.startsWith(base)) return next();
        const inner = `/${pathname.slice(base.length)}`;

        if (inner === "/__orvane/page") {
          if (method === "POST") {
            readBody(request, BODY_LIMIT)
              .then((body) => {
                const report = readJson(body);
                if (report && typeof report === "object" && typeof report.page === "string" && typeof report.title === "string" && typeof report.text === "string") {
                  pageReport = JSON.stringify({ at: Date.now(), page: report.page, title: report.title, text: report.text.slice(0, PAGE_TEXT_LIMIT) });
                }
              })
              .catch(() => {})
              .finally(() => sendEmpty(response));
            return;
          }
          if (pageReport === null) return sendJson(response, 404, { error: "no snapshot yet" });
          response.statusCode = 200;
          response.setHeader("content-type", "application/json; charset=utf-8");
          response.setHeader("cache-control", "no-store");
          response.end(pageReport);
          return;
        }

        if (inner === "/__orvane/log" && method === "POST") {
          readBody(request, BODY_LIMIT)
            .then((body) => {
              const entry = readJson(body);
              if (entry && typeof entry === "object" && typeof entry.kind === "string" && typeof entry.message === "string" && typeof entry.page === "string") {
                appendBrowserLog(root, `${localTime()} ${entry.page} ${entry.kind}: ${entry.message.slice(0, LOG_MESSAGE_LIMIT)}\n`);
              }
            })
            .catch(() => {})
            .finally(() => sendEmpty(response));
          return;
        }

        if (inner === "/api" || inner.startsWith("/api/")) {
          const query = target.slice(pathname.length);
          void runApi(server, root, request, response, inner + query);
          return;
        }

        // Plain HTML pages of the public folder get the page limits too.
        if ((method === "GET" || method === "HEAD") && inner.toLowerCase().endsWith(".html") && inner !== "/index.html" && config.publicDir) {
          let relative: string;
          try {
            relative = decodeURIComponent(inner.slice(1));
          } catch {
            return next();
          }
          const publicDir = path.resolve(config.publicDir);
          const file = path.resolve(publicDir, relative);
          if (!file.startsWith(publicDir + path.sep)) return next();
          fs.readFile(file, "utf8", (error, html) => {
            if (error) return next();
            response.statusCode = 200;
            response.setHeader("content-type", "text/html; charset=utf-8");
            response.setHeader("cache-control", "no-store");
            response.end(method === "HEAD" ? undefined : withScripts(html, base, true));
          });
          return;
        }
        next();
      });
    },
    writeBundle(options) {
      // The built screens: plain HTML pages copied from the public folder.
      if (config.build.ssr || !config.publicDir || !options.dir) return;
      for (const relative of htmlFiles(config.publicDir)) {
        const file = path.join(options.dir, relative);
        try {
          const html = fs.readFileSync(file, "utf8");
          const updated = withScripts(html, config.base, false);
          if (updated !== html) fs.writeFileSync(file, updated);
        } catch {}
      }
    },
  };
}
