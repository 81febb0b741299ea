// @vitest-environment jsdom
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LoadingOverlay } from "@/components/frame/loading-overlay";
import { WINDOW_TITLE } from "@/lib/app-info";
import { useFakeHost } from "@/test/reset";
import { APP_SETTINGS_STORAGE_KEY } from "@/types/app-settings";
import indexHtml from "../index.html?raw";

const loaded = vi.hoisted(() => ({ app: false }));
vi.mock("./main", () => {
  loaded.app = true;
  return {};
});

describe("first view", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("the document draws React's overlay, its background solid while nothing lies under it", () => {
    const overlay = new DOMParser().parseFromString(indexHtml, "text/html").getElementById("boot-overlay");
    expect(overlay).not.toBeNull();
    overlay!.removeAttribute("id");
    const react = renderToStaticMarkup(<LoadingOverlay />);
    expect(react).toContain(" bg-background/60 backdrop-blur-sm");
    expect(overlay!.outerHTML).toBe(react.replace(" bg-background/60 backdrop-blur-sm", " bg-background"));
  });

  it("takes the stored theme, fetches the app at once and names the window after the loaded document's first frame", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "requestAnimationFrame"] });
    const host = useFakeHost();
    localStorage.setItem(APP_SETTINGS_STORAGE_KEY, JSON.stringify({ theme: "dark" }));
    expect(document.readyState).toBe("complete");
    await import("./boot");
    expect(document.documentElement.className).toBe("dark");
    await vi.dynamicImportSettled();
    expect(loaded.app).toBe(true);
    expect(host.titles).toEqual([]);
    vi.advanceTimersToNextFrame();
    expect(host.titles).toEqual([]);
    await vi.runAllTimersAsync();
    expect(host.titles).toEqual([WINDOW_TITLE]);
  });
});
