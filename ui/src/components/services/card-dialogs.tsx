// The two dialogs a service card opens: renaming, and switching its environment on first.
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { switchEnvAndServDatasActive } from "@/lib/environment-switch";
import { renameFromCard } from "@/lib/service-card-actions";
import { toast } from "@/lib/toast";
import type { PageEnvironment, ServiceData } from "@/types/records";

export function RenameServiceDialog({
  serviceData,
  open,
  onOpenChange,
}: {
  serviceData: ServiceData;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const [text, setText] = useState(serviceData.name);
  const [saving, setSaving] = useState(false);
  const [shownFor, setShownFor] = useState(false);
  if (open !== shownFor) {
    setShownFor(open);
    if (open) setText(serviceData.name);
  }
  const save = async () => {
    setSaving(true);
    try {
      if (await renameFromCard(serviceData, text)) onOpenChange(false);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="编辑服务名称"
      description="为服务输入新的名称。名称不能为空。"
      footer={
        <>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button disabled={saving} onClick={() => void save()}>
            {saving ? "保存中..." : "保存"}
          </Button>
        </>
      }
    >
      <Input
        autoFocus
        value={text}
        placeholder="服务名称"
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.nativeEvent.isComposing) void save();
        }}
      />
    </Dialog>
  );
}

export function ActivateEnvironmentDialog({
  environment,
  onClose,
}: {
  environment: PageEnvironment | undefined;
  onClose: () => void;
}) {
  const switchOn = async () => {
    if (!environment) return;
    try {
      await switchEnvAndServDatasActive(environment);
    } catch {
      toast.error("环境操作失败");
    }
    onClose();
  };
  return (
    <Dialog
      open={environment !== undefined}
      onOpenChange={(open) => !open && onClose()}
      title="需要激活环境"
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            取消
          </Button>
          <Button onClick={() => void switchOn()}>开启环境</Button>
        </>
      }
    >
      <p className="text-sm">
        当前环境"{environment?.name}"处于关闭状态，需要先开启环境才能开启服务。是否现在开启环境？
        <br />
        <span className="text-xs text-muted">开启环境将启动该环境下的所有服务。</span>
      </p>
    </Dialog>
  );
}
