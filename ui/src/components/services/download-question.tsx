// The question the add menu asks when the chosen version is not downloaded.
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import type { PendingDownload } from "@/lib/add-service";
import { startServiceDownload } from "@/lib/service-download";

const quietly = (promise: Promise<unknown>) => void promise.catch(() => {});

export function DownloadQuestion({ pending, onClose }: { pending: PendingDownload | undefined; onClose: () => void }) {
  // The dialog closes at once; the reply comes when the download has ended, and a refusal
  // is said then, as the card's own download button says it.
  const startDownload = () => {
    if (pending) quietly(startServiceDownload(pending.serviceType, pending.version));
    onClose();
  };
  return (
    <Dialog
      open={pending !== undefined}
      onOpenChange={(open) => !open && onClose()}
      title="下载确认"
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            跳过下载
          </Button>
          <Button onClick={startDownload}>下载安装</Button>
        </>
      }
    >
      <p className="text-sm">
        检测到 {pending?.serviceType} {pending?.version} 尚未下载。
        <br />
        是否现在下载并安装？
      </p>
    </Dialog>
  );
}
