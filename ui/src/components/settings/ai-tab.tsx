import { Bot } from "lucide-react";
import { Input } from "@/components/ui/input";
import { Select } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { PROVIDER_DEFAULTS, type AiFields } from "@/lib/settings-actions";
import type { AiProvider } from "@/types/app-settings";
import { SettingRow } from "./setting-row";

const PROVIDERS = [
  { value: "openai", label: "OpenAI" },
  { value: "deepseek", label: "DeepSeek" },
];

const NOTES: Record<AiProvider, string[]> = {
  openai: ["OpenAI 配置说明：", "• 推荐模型：gpt-3.5-turbo, gpt-4", "• 需要有效的OpenAI API Key"],
  deepseek: [
    "DeepSeek 配置说明：",
    "• 推荐模型：deepseek-chat, deepseek-coder",
    "• 需要有效的DeepSeek API Key",
  ],
};

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="flex flex-col gap-1.5 text-sm">
      {label}
      {children}
    </label>
  );
}

export function AiTab({
  fields,
  onChange,
}: {
  fields: AiFields;
  onChange: (fields: AiFields) => void;
}) {
  const set = (changes: Partial<AiFields>) => onChange({ ...fields, ...changes });
  return (
    <div className="flex flex-col gap-4">
      <SettingRow label="启用AI助手">
        <Switch
          label="启用AI助手"
          checked={fields.enabled}
          onCheckedChange={(enabled) => set({ enabled })}
        />
      </SettingRow>
      <Field label="AI提供商">
        <span className="flex items-center gap-2">
          <Bot className="h-4 w-4" />
          <Select
            aria-label="AI提供商"
            className="flex-1"
            value={fields.provider}
            placeholder="选择AI提供商"
            options={PROVIDERS}
            onValueChange={(value) => {
              const provider = value as AiProvider;
              set({ provider, ...PROVIDER_DEFAULTS[provider] });
            }}
          />
        </span>
      </Field>
      <Field label="API Key">
        <Input
          type="password"
          autoComplete="off"
          value={fields.apiKey}
          placeholder="输入您的API Key"
          onChange={(event) => set({ apiKey: event.target.value })}
        />
      </Field>
      <Field label="API Base URL">
        <Input
          value={fields.baseUrl}
          placeholder="API端点地址"
          onChange={(event) => set({ baseUrl: event.target.value })}
        />
      </Field>
      <Field label="模型">
        <Input
          value={fields.model}
          placeholder="模型名称"
          onChange={(event) => set({ model: event.target.value })}
        />
      </Field>
      <div className="rounded-md bg-content2 p-3 text-xs text-muted">
        {(NOTES[fields.provider] ?? NOTES.openai).map((line) => (
          <div key={line}>{line}</div>
        ))}
      </div>
    </div>
  );
}
