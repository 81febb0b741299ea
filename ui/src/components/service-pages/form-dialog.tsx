// A dialog holding a form that runs one back-end step: while it runs, the dialog stays open
// and both buttons are off; it closes when the step reports success.
import { type FormEvent, type ReactNode, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";

export function FormDialog({
  open,
  onOpenChange,
  title,
  description,
  submitLabel,
  runningLabel,
  ready,
  onSubmit,
  children,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description: string;
  submitLabel: string;
  runningLabel: string;
  /** Whether the form may be sent; the browser's own checks show why not. */
  ready: boolean;
  onSubmit: () => Promise<boolean>;
  children: ReactNode;
}) {
  const [running, setRunning] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running || !ready) return;
    setRunning(true);
    try {
      if (await onSubmit()) onOpenChange(false);
    } finally {
      setRunning(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => !running && onOpenChange(next)}
      title={title}
      description={description}
      className="max-w-lg"
    >
      <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
        {children}
        <div className="flex justify-end gap-2 pt-1">
          <Button variant="outline" disabled={running} onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button type="submit" disabled={running}>
            {running ? runningLabel : submitLabel}
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
