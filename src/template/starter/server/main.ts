// The deployed app's server: the built screens and the API in one process.
// `npm run build` bundles it into dist/server.js; run it with
// `node dist/server.js` (PORT, HOST and ORVANE_DATA_DIR set by the host).
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Hono } from "hono";
import { serve } from "@hono/node-server";
import { serveStatic } from "@hono/node-server/serve-static";
import api from "./api";

const base = import.meta.env.BASE_URL;
const prefix = base.replace(/\/+$/, "");
const publicDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "public");

const site = new Hono();
site.route("/", api);
site.all("/api", (c) => c.json({ error: "Not found" }, 404));
site.all("/api/*", (c) => c.json({ error: "Not found" }, 404));
site.use(
  "*",
  serveStatic({
    root: publicDir,
    rewriteRequestPath: (requestPath) => requestPath.slice(prefix.length) || "/",
  }),
);
// Any other page is one of the app's own routes: the router shows it.
site.get("*", serveStatic({ root: publicDir, path: "index.html" }));

const server = new Hono();
if (prefix) {
  server.route(prefix, site);
  server.get("/", (c) => c.redirect(base));
} else {
  server.route("/", site);
}

const port = Number(process.env.PORT) || 3000;
const hostname = process.env.HOST || "127.0.0.1";
serve({ fetch: server.fetch, port, hostname }, (info) => {
  console.log(`Serving on http://${hostname}:${info.port}${base}`);
});
