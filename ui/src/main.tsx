import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "@/components/frame/app-root";

const root = document.getElementById("root");
if (root) {
  const app = createRoot(root);
  // Drawn while this file runs, not in a task queued behind it, so that the document's own
  // overlay can give way to React's in one frame.
  flushSync(() =>
    app.render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    ),
  );
  // React's overlay is now in the same place: the document's own one goes in the same frame.
  document.getElementById("boot-overlay")?.remove();
}
