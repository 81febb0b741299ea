// The settings dialog: page settings and configuration are stored as they change; the
// assistant's fields wait for "存储设置".
import * as Tabs from "@radix-ui/react-tabs";
import { HardDrive, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog } from "@/components/ui/dialog";
import {
  loadAiFields,
  loadInstalledServices,
  saveAiSettings,
  type AiFields,
  type InstalledServiceRow,
} from "@/lib/settings-actions";
import { resolveAppSettings } from "@/lib/settings-storage";
import { useSettingsStore } from "@/stores/settings-store";
import { AiTab } from "./ai-tab";
import { GeneralTab } from "./general-tab";
import { ServicesTab } from "./services-tab";
import { SystemTab } from "./system-tab";

const TABS = [
  ["general", "通用"],
  ["system", "系统"],
  ["services", "服务"],
  ["editor", "编辑"],
  ["ai", "AI"],
] as const;

function useAiFields(open: boolean) {
  const appSettings = useSettingsStore((s) => s.appSettings);
  const [fields, setFields] = useState<AiFields>(() => ({
    ...resolveAppSettings(appSettings).ai,
    apiKey: "",
  }));
  const generation = useRef(0);
  const reload = useCallback(() => {
    const mine = ++generation.current;
    void loadAiFields().then((loaded) => {
      if (mine === generation.current) setFields(loaded);
    });
  }, []);
  useEffect(() => {
    if (open) reload();
  }, [open, appSettings, reload]);
  return { fields, setFields, reload };
}

export function SettingsDialog({
  isSettingDialogOpen,
  setIsSettingDialogOpen,
}: {
  isSettingDialogOpen: boolean;
  setIsSettingDialogOpen: (open: boolean) => void;
}) {
  const { fields, setFields, reload } = useAiFields(isSettingDialogOpen);
  const [installed, setInstalled] = useState<InstalledServiceRow[] | undefined>(undefined);
  const [saving, setSaving] = useState(false);
  const saveRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!isSettingDialogOpen) return;
    setInstalled(undefined);
    let live = true;
    loadInstalledServices()
      .then((rows) => live && setInstalled(rows))
      .catch(() => live && setInstalled([]));
    // The save button takes the focus only while nothing in the dialog has it: on a busy
    // machine the pause can end after a field was entered, and leaving that field applies it.
    const focus = setTimeout(() => {
      const save = saveRef.current;
      const dialog = save?.closest('[role="dialog"]');
      const active = document.activeElement;
      if (save && !(dialog && active && active !== dialog && dialog.contains(active))) save.focus();
    }, 100);
    return () => {
      live = false;
      clearTimeout(focus);
    };
  }, [isSettingDialogOpen]);

  const save = async () => {
    setSaving(true);
    try {
      if (await saveAiSettings(fields)) setIsSettingDialogOpen(false);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open={isSettingDialogOpen}
      onOpenChange={setIsSettingDialogOpen}
      title="设置"
      description=""
      className="max-h-[500px] max-w-[625px]"
      contentProps={{ onOpenAutoFocus: (event) => event.preventDefault() }}
      footer={
        <>
          <Button variant="outline" onClick={reload}>
            <RefreshCw className="h-4 w-4" /> 还原设置
          </Button>
          <Button ref={saveRef} disabled={saving} onClick={() => void save()}>
            <HardDrive className="h-4 w-4" /> 存储设置
          </Button>
        </>
      }
    >
      <Tabs.Root defaultValue="general" className="flex min-h-0 flex-1 flex-col gap-3">
        <Tabs.List className="grid grid-cols-5 gap-1 rounded-lg bg-content2 p-1">
          {TABS.map(([value, label]) => (
            <Tabs.Trigger
              key={value}
              value={value}
              className="rounded-md py-1 text-sm data-[state=active]:bg-content1 data-[state=active]:shadow"
            >
              {label}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        <div className="min-h-0 flex-1 overflow-y-auto pr-1">
          <Tabs.Content value="general">
            <GeneralTab />
          </Tabs.Content>
          <Tabs.Content value="system">
            <SystemTab />
          </Tabs.Content>
          <Tabs.Content value="services">
            <ServicesTab rows={installed} />
          </Tabs.Content>
          <Tabs.Content value="editor" />
          <Tabs.Content value="ai">
            <AiTab fields={fields} onChange={setFields} />
          </Tabs.Content>
        </div>
      </Tabs.Root>
    </Dialog>
  );
}
