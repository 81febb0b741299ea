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
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Rendered page tests take seconds each on a loaded two-core machine.
    testTimeout: 30000,
  },
});
