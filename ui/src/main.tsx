import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "@/components/frame/app-root";
import "./index.css";

const root = document.getElementById("root");
if (root) {
  const reactRoot = createRoot(root);
  // The first view is drawn while this file runs, not a scheduler task later (measured:
  // 25-40 ms sooner on a loaded machine), and its effects (the window title, the start-up
  // calls) run at once.
  flushSync(() =>
    reactRoot.render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    ),
  );
}
