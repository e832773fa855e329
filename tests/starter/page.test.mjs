// The starter's page-side agreements in headless Chromium (Debian's chromium
// driven by playwright-core): page limits, requests under the sub-path, the
// preview messages, picture requests, the page report and the error log.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium } from "playwright-core";

import { build, copyApp, freePort, get, startBuilt, startDev, waitFor } from "./lib.mjs";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

let browser;
let profile;
let folder;
let devUrl;
let parent;
let parentUrl;

// A page of another origin that shows the app in a frame, as the application's
// preview does, and records every window message it receives.
function startParent(frameUrl) {
  const html = `<!doctype html><html><head><script>
    window.messages = [];
    addEventListener("message", (event) => {
      const frame = document.getElementById("preview");
      messages.push({ fromFrame: !!frame && event.source === frame.contentWindow, data: event.data });
    });
  </script></head><body><iframe id="preview" src="${frameUrl}" style="width:900px;height:700px;border:0"></iframe></body></html>`;
  const server = http.createServer((request, response) => {
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.end(html);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function messagesOf(page) {
  return page.evaluate(() => window.messages);
}

function frameOf(page) {
  return waitFor("the app's frame", () => page.frames().find((frame) => frame.url().startsWith(devUrl)), 30_000);
}

async function checkLimits(page, url) {
  await page.goto(url);
  const first = await page.evaluate(() => {
    localStorage.setItem("kept", "no");
    sessionStorage.setItem("kept", "no");
    localStorage.direct = "yes";
    document.cookie = "a=1; path=/";
    document.cookie = "b=2";
    document.cookie = "b=; max-age=0";
    document.cookie = "c=3";
    document.cookie = "c=; expires=Thu, 01 Jan 1970 00:00:00 GMT";
    return {
      marked: document.head.firstElementChild?.hasAttribute("data-orvane-limits") ?? false,
      local: localStorage.getItem("kept"),
      direct: localStorage.getItem("direct"),
      length: localStorage.length,
      indexedDB: typeof window.indexedDB,
      cookie: document.cookie,
    };
  });
  assert.deepEqual(first, { marked: true, local: "no", direct: "yes", length: 2, indexedDB: "undefined", cookie: "a=1" });
  await page.reload();
  const second = await page.evaluate(() => ({
    local: localStorage.getItem("kept"),
    session: sessionStorage.getItem("kept"),
    cookie: document.cookie,
  }));
  assert.deepEqual(second, { local: null, session: null, cookie: "" });
}

async function checkSubPath(page) {
  const answers = await page.evaluate(async () => {
    const viaFetch = await fetch("/api/hello").then((r) => r.json());
    const viaRequest = await fetch(new Request("/api/hello")).then((r) => r.json());
    const viaXhr = await new Promise((resolve) => {
      const xhr = new XMLHttpRequest();
      xhr.open("GET", "/api/hello");
      xhr.onload = () => resolve(JSON.parse(xhr.responseText));
      xhr.send();
    });
    return [viaFetch, viaRequest, viaXhr];
  });
  for (const answer of answers) assert.deepEqual(answer, { message: "안녕하세요!" });
}

describe("the page", () => {
  before(async () => {
    folder = copyApp("page");
    const port = await freePort();
    ({ url: devUrl } = await startDev(folder, port));
    profile = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-chromium-"));
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: FLAGS,
      viewport: { width: 1200, height: 900 },
    });
    parent = await startParent(devUrl);
    parentUrl = `http://localhost:${parent.address().port}/`;
  });

  after(async () => {
    await browser?.close().catch(() => {});
    parent?.close();
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  });

  test("dev page: storage does not outlive a reload, and the page limits come first", async () => {
    const page = await browser.newPage();
    await checkLimits(page, devUrl);
    await page.close();
  });

  test('dev page: "/api/hello" reaches "/app/api/hello"', async () => {
    const page = await browser.newPage();
    await page.goto(`${devUrl}about`);
    await checkSubPath(page);
    await page.close();
  });

  test("orvanePreview is posted at load and on every history change", async () => {
    const page = await browser.newPage();
    await page.goto(parentUrl);
    await waitFor("the load message", async () => (await messagesOf(page)).some((m) => m.data?.orvanePreview === devUrl), 30_000);
    const frame = await frameOf(page);
    await frame.getByRole("link", { name: "소개" }).click();
    await waitFor("the push message", async () => (await messagesOf(page)).some((m) => m.data?.orvanePreview === `${devUrl}about`), 30_000);
    await frame.evaluate(() => history.back());
    await waitFor("the back message", async () => (await messagesOf(page)).filter((m) => m.data?.orvanePreview === devUrl).length >= 2, 30_000);
    await frame.evaluate(() => history.replaceState(null, "", "?tab=2"));
    await waitFor("the replace message", async () => (await messagesOf(page)).some((m) => m.data?.orvanePreview === `${devUrl}?tab=2`), 30_000);
    assert.ok((await messagesOf(page)).filter((m) => "orvanePreview" in (m.data ?? {})).every((m) => m.fromFrame));
    await page.close();
  });

  test("the home link keeps the trailing slash, and a reload after it shows the app", async () => {
    const page = await browser.newPage();
    await page.goto(`${devUrl}about`);
    await waitFor("the app's header", () => page.getByRole("link", { name: "홈" }).isVisible(), 30_000);
    await page.getByRole("link", { name: "홈" }).click();
    await waitFor("the home address", async () => page.url() === devUrl, 30_000);
    await page.reload();
    await waitFor("the app after the reload", () => page.getByRole("link", { name: "소개" }).isVisible(), 30_000);
    await page.goto(devUrl.replace(/\/$/, ""));
    await waitFor("the app at the bare address", () => page.getByRole("link", { name: "소개" }).isVisible(), 30_000);
    assert.equal(page.url(), devUrl);
    await page.close();
  });

  test("orvaneCapture from the parent frame is answered with a picture, from elsewhere ignored", async () => {
    const page = await browser.newPage();
    await page.goto(parentUrl);
    const frame = await frameOf(page);
    await waitFor("the app's page", () => frame.getByText("원하는 것을 말해요").isVisible(), 30_000);
    await frame.evaluate(() => window.postMessage({ orvaneCapture: "from-itself" }, "*"));
    await page.evaluate(() => document.getElementById("preview").contentWindow.postMessage({ orvaneCapture: "from-parent" }, "*"));
    const answer = await waitFor(
      "the picture",
      async () => (await messagesOf(page)).find((m) => m.data?.orvaneCaptured === "from-parent"),
      60_000,
    );
    assert.equal(answer.fromFrame, true);
    assert.equal(answer.data.error, undefined);
    assert.match(answer.data.image, /^data:image\/jpeg;base64,/);
    const size = await page.evaluate(async (image) => {
      const picture = new Image();
      picture.src = image;
      await picture.decode();
      return [picture.naturalWidth, picture.naturalHeight];
    }, answer.data.image);
    assert.deepEqual(size, [1280, 800]);
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal((await messagesOf(page)).filter((m) => m.data?.orvaneCaptured === "from-itself").length, 0);
    await page.close();
  });

  test("the page report reaches __orvane/page", async () => {
    const page = await browser.newPage();
    await page.goto(`${devUrl}about`);
    const report = await waitFor(
      "the report of /about",
      async () => {
        const answer = await get(`${devUrl}__orvane/page`);
        const body = answer.status === 200 ? JSON.parse(answer.text) : null;
        return body?.page === "/about" ? body : null;
      },
      30_000,
    );
    assert.equal(report.title, 'Orvane "test" <app>');
    assert.match(report.text, /우리 팀의 첫 번째 앱/);
    assert.doesNotMatch(report.text, /\n{3,}/);
    await page.close();
  });

  test("errors of the page reach .orvane/browser.log; console.error still prints", async () => {
    const log = path.join(folder, ".orvane", "browser.log");
    fs.rmSync(log, { force: true });
    const page = await browser.newPage();
    const printed = [];
    page.on("console", (message) => message.type() === "error" && printed.push(message.text()));
    await page.goto(`${devUrl}about`);
    await page.evaluate(() => {
      console.error("broken", { code: 7 }, 3);
      setTimeout(() => {
        throw new Error("thrown later");
      });
      Promise.reject(new Error("nobody caught"));
    });
    const text = await waitFor(
      "three log lines",
      () => {
        const content = fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "";
        return content.includes("thrown later") && content.includes("nobody caught") && content.includes("console.error") ? content : null;
      },
      30_000,
    );
    assert.match(text, /^\S+ \/about console\.error: broken \{"code":7\} 3$/m);
    assert.match(text, /^\S+ \/about error: Error: thrown later/m);
    assert.match(text, /^\S+ \/about unhandled rejection: Error: nobody caught/m);
    assert.ok(printed.some((line) => line.startsWith("broken")), printed.join("\n"));
    await page.close();
  });

  test("built page: the page limits hold and requests stay under the sub-path", async () => {
    build(folder);
    const port = await freePort();
    const { url } = await startBuilt(folder, port);
    const page = await browser.newPage();
    await checkLimits(page, url);
    await checkSubPath(page);
    const reporter = await page.evaluate(() => !!document.querySelector("script[data-orvane-reporter]"));
    assert.equal(reporter, false);
    await page.close();
  });
});
