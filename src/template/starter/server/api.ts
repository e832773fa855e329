// The app's API: every route here answers under /api (the screens call
// fetch("/api/hello") and Orvane puts the app's sub-path in front).
// Keep data in the database (./db) and reach the AI through ./ai.
import { Hono } from "hono";

const app = new Hono().basePath("/api");

app.get("/hello", (c) => c.json({ message: "안녕하세요!" }));

export default app;
