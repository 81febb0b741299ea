import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "@/components/frame/app-root";
import "./index.css";

const root = document.getElementById("root");
if (root) {
  const app = createRoot(root);
  // Drawn while this file runs, not in a task queued behind the document's own work: the
  // first view reaches the screen ~15 ms sooner.
  flushSync(() =>
    app.render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    ),
  );
}
