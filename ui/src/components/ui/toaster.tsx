import { useEffect } from "react";
import { Toaster as SonnerToaster, toast as sonnerToast } from "sonner";
import { attachToastSink } from "@/lib/toast";

/** Notifications at the top centre, styled like the page's cards. */
export function Toaster() {
  // After the area's own effects: it listens by then, so nothing handed over is lost.
  useEffect(() => attachToastSink(
        (kind, text, reason) =>
          void sonnerToast[kind](text, reason === undefined ? undefined : { description: reason }),
      ), []);
  return (
    <SonnerToaster
      position="top-center"
      toastOptions={{
        classNames: {
          toast:
            "!bg-content1/80 !backdrop-blur-md !border !border-divider !text-foreground !rounded-lg",
        },
      }}
    />
  );
}
