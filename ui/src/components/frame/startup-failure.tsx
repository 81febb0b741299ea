// Shown when start-up ended with a rejected command: the last error record and a way to retry.
import { Button } from "@/components/ui/button";
import { useLogStore } from "@/stores/log-store";

export function StartupFailure() {
  const failure = useLogStore((s) =>
    s.logEntries.findLast((entry) => entry.message.startsWith("启动失败")),
  );
  return (
    <div className="flex h-full flex-col items-center justify-center gap-4 bg-content2 p-6 text-center">
      <div className="text-lg font-semibold">Quoma</div>
      <div className="max-w-lg break-words text-sm text-danger">{failure?.message ?? "启动失败"}</div>
      <Button variant="outline" onClick={() => window.location.reload()}>
        重新加载
      </Button>
    </div>
  );
}
