import { Toaster as SonnerToaster } from "sonner";

/** Notifications at the top centre, styled like the page's cards. */
export function Toaster() {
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
