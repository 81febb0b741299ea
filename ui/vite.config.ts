/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath, URL } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as {
  version: string;
};

// The page is same-origin under the custom scheme; CORS mode for the stylesheet gains nothing
// and depends on how the scheme is registered.
function withoutCrossorigin(): Plugin {
  return {
    name: "quoma-without-crossorigin",
    transformIndexHtml: (html) => html.replace(/ crossorigin(?=[\s>])/g, ""),
  };
}

// The window serves the build from quoma://app/, so every asset URL must be relative.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), withoutCrossorigin()],
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  resolve: { alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) } },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2022",
    chunkSizeWarningLimit: 600,
    // Images stay files: inlined into the scripts they would be parsed with them at start and
    // weigh on the scripts' budget, while a logo is fetched only when a card shows it.
    assetsInlineLimit: 0,
    // The page is split in three files (first view, frame, parts drawn on demand) under one
    // size budget for all of them. Every file is compressed on its own, so small shared
    // files would cost more than they save; terser's output is ~3% smaller than esbuild's.
    rollupOptions: { output: { experimentalMinChunkSize: 8000 } },
    // Every later file is fetched after the first view, whose own file has no imports.
    modulePreload: false,
    minify: "terser",
    terserOptions: { module: true, ecma: 2020, compress: { passes: 3 }, format: { comments: false } },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/preload-parts.ts"],
    restoreMocks: true,
    // Rendered page tests take seconds each on a loaded two-core machine.
    testTimeout: 30000,
  },
});
