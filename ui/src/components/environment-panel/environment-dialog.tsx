// Creating a new environment or renaming one.
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { submitEnvironmentDialog } from "@/lib/environment-panel-actions";
import type { PageEnvironment } from "@/types/records";

export function EnvironmentDialog({
  open,
  editing,
  onClose,
}: {
  open: boolean;
  editing: PageEnvironment | undefined;
  onClose: () => void;
}) {
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) setName(editing?.name ?? "");
  }, [open, editing]);

  const submit = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (await submitEnvironmentDialog(name, editing)) {
        setName("");
        onClose();
      }
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !next && onClose()}
      title={editing ? "编辑环境" : "创建环境"}
      description={editing ? "修改环境信息" : "创建一个新的开发环境"}
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            取消
          </Button>
          <Button onClick={() => void submit()} disabled={busy}>
            {editing ? "保存" : "创建"}
          </Button>
        </>
      }
    >
      <label className="flex flex-col gap-1.5 text-sm">
        环境名称
        <Input
          autoFocus
          value={name}
          placeholder="例如：前端开发环境"
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) void submit();
          }}
        />
      </label>
    </Dialog>
  );
}
