import path from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import orvane from "./orvane/vite-plugin.ts";

// The app lives under a sub-path: "/app/" while developing, the deployed
// app's own path when Orvane builds it for deployment (ORVANE_BASE).
function basePath(value: string | undefined): string {
  const text = (value ?? "").trim();
  if (!text) return "/app/";
  const withLeading = text.startsWith("/") ? text : `/${text}`;
  return withLeading.endsWith("/") ? withLeading : `${withLeading}/`;
}

const base = basePath(process.env.ORVANE_BASE);

export default defineConfig(({ isSsrBuild }) => ({
  base,
  plugins: [react(), tailwindcss(), orvane()],
  resolve: {
    alias: { "@": path.resolve(import.meta.dirname, "src") },
  },
  // The dev server runs on the port Orvane gives it, and never on another.
  // Builds, data, Python environments and Orvane's own files are not watched.
  server: {
    host: "127.0.0.1",
    port: Number(process.env.PORT) || 5173,
    strictPort: true,
    watch: { ignored: ["**/dist/**", "**/.data/**", "**/.orvane/**", "**/.venv/**"] },
  },
  // Two builds: the screens into dist/public, then the server (server/main.ts)
  // into dist/server.js with every package it uses inside that one file.
  build: isSsrBuild
    ? {
        outDir: "dist",
        emptyOutDir: false,
        copyPublicDir: false,
        rolldownOptions: { output: { entryFileNames: "server.js" } },
      }
    : {
        outDir: "dist/public",
        emptyOutDir: true,
      },
  ssr: { noExternal: true },
}));
