// The settings card of a runtime page (Node.js, Python): one SettingField per row of the
// page's table, each applied through its own command and kept in the record's metadata.
import { Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { mergeStoredMetadata, updateServiceData } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import type { PageEnvironment, ServiceData } from "@/types/records";
import type { LooseResponse } from "@/types/replies";
import { SettingField, type SettingFieldProps } from "./setting-field";

export interface RuntimeSetting {
  /** The metadata key the value is stored under. */
  key: string;
  call: (environmentId: string, serviceData: ServiceData, value: string) => Promise<LooseResponse>;
  /** Console prefix of a failure. */
  log: string;
  /** Notifications; a page without them reports to the console only. */
  ok?: string;
  fail?: string;
  field: Omit<SettingFieldProps, "value" | "onChange" | "disabled" | "onApply">;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

function formOf(settings: RuntimeSetting[], serviceData: ServiceData) {
  return Object.fromEntries(settings.map((s) => [s.key, text(serviceData.metadata?.[s.key])]));
}

export function RuntimeSettingsCard({
  title,
  settings,
  saveRecord,
  selectedEnvironment,
  serviceData,
}: {
  title: string;
  settings: RuntimeSetting[];
  /** Also save the merged metadata through updateServiceData before showing success. */
  saveRecord: boolean;
  selectedEnvironment: PageEnvironment;
  serviceData: ServiceData;
}) {
  const [form, setForm] = useState<Record<string, string>>(() => formOf(settings, serviceData));
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setForm(formOf(settings, serviceData));
  }, [settings, serviceData]);
  const disabled = busy || serviceData.status !== "active";

  const apply = async (setting: RuntimeSetting, value: string) => {
    const { key, call, ok, fail, log } = setting;
    setBusy(true);
    try {
      const reply = await call(selectedEnvironment.id, serviceData, value);
      console.log(reply);
      if (!reply.success) {
        console.error(log, reply);
        if (fail) toast.error(fail);
        return;
      }
      // The back end stored the value in the record already; keep the page's copy equal.
      mergeStoredMetadata(selectedEnvironment.id, serviceData.id, { [key]: value });
      if (saveRecord) {
        if (!(await updateServiceData(serviceData.id, { metadata: { [key]: value } }))) {
          toast.error("更新服务数据失败");
          return;
        }
      }
      setForm((current) => ({ ...current, [key]: value }));
      if (ok) toast.success(ok);
    } catch (error) {
      console.error(log, error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageCard>
      <PageCardHeader icon={<Settings className="h-4 w-4" />} title={title} />
      <PageCardBody className="space-y-6">
        {settings.map((setting) => (
          <SettingField
            key={setting.key}
            {...setting.field}
            value={form[setting.key] ?? ""}
            onChange={(value) => setForm((f) => ({ ...f, [setting.key]: value }))}
            disabled={disabled}
            onApply={(value) => void apply(setting, value)}
          />
        ))}
      </PageCardBody>
    </PageCard>
  );
}
