import { Spinner } from "@/components/ui/spinner";

export function LoadingOverlay() {
  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-background/60 backdrop-blur-sm"
      data-testid="loading-overlay"
    >
      <Spinner />
    </div>
  );
}
