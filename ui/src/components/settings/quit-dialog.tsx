import { LogOut, TriangleAlert } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { quitApplication } from "@/lib/settings-actions";
import { useSettingsStore } from "@/stores/settings-store";

export function QuitDialog({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const stopAll = useSettingsStore((s) => s.systemSettings?.stopAllServicesOnExit === true);
  const [quitting, setQuitting] = useState(false);
  const quit = async () => {
    setQuitting(true);
    try {
      await quitApplication();
    } finally {
      setQuitting(false);
    }
  };
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={
        <span className="flex items-center gap-2">
          <TriangleAlert className="h-5 w-5 text-warning" /> 确认退出
        </span>
      }
      footer={
        <>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button className="bg-danger hover:bg-danger/90" disabled={quitting} onClick={() => void quit()}>
            <LogOut className="h-4 w-4" /> 退出
          </Button>
        </>
      }
    >
      <p className="text-sm">
        您确定要退出应用程序吗？
        {stopAll && (
          <>
            <br />
            <span className="text-xs text-muted">所有运行中的服务将会被停止。</span>
          </>
        )}
      </p>
    </Dialog>
  );
}
