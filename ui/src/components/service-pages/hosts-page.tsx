// The hosts page: the entries of the managed block of the system hosts file.
import { Globe, Pencil, Plus, RefreshCw, Trash2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { Switch } from "@/components/ui/switch";
import { useHostsPage } from "@/hooks/use-hosts-page";
import { cn } from "@/lib/cn";
import type { PageEnvironment, ServiceData } from "@/types/records";
import type { HostEntry } from "@/types/web";
import { ClearHostsDialog, HostEntryDialog, HostsPasswordDialog } from "./hosts-dialogs";

function Value({ label, children, mono }: { label: string; children: string; mono?: boolean }) {
  return (
    <div className="min-w-0">
      <div className="text-xs text-muted">{label}</div>
      <div className={cn("truncate text-sm", mono && "font-mono")}>{children}</div>
    </div>
  );
}

function HostRow({
  entry,
  disabled,
  onToggle,
  onEdit,
  onDelete,
}: {
  entry: HostEntry;
  disabled: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <div
      className="flex items-center gap-3 rounded-md border border-divider p-3"
      data-testid="host-row"
    >
      <div className={cn("grid flex-1 grid-cols-3 gap-3", !entry.enabled && "opacity-50")}>
        <Value label="IP 地址" mono>
          {entry.ip}
        </Value>
        <Value label="主机名" mono>
          {entry.hostname}
        </Value>
        <Value label="备注">{entry.comment || "-"}</Value>
      </div>
      <div className="flex items-center gap-1.5 text-xs">
        <span>启用</span>
        <Switch
          checked={entry.enabled}
          onCheckedChange={onToggle}
          label={`启用 ${entry.hostname}`}
          disabled={disabled}
        />
        <Button variant="ghost" size="icon" aria-label="编辑" disabled={disabled} onClick={onEdit}>
          <Pencil className="h-4 w-4" />
        </Button>
        <Button
          variant="ghost"
          size="icon"
          aria-label="删除"
          disabled={disabled}
          onClick={onDelete}
        >
          <Trash2 className="h-4 w-4 text-danger" />
        </Button>
      </div>
    </div>
  );
}

export function HostsPage({
  serviceData,
}: {
  serviceData: ServiceData;
  selectedEnvironment: PageEnvironment;
}) {
  const page = useHostsPage(serviceData);
  const locked = page.busy || !page.active;
  return (
    <PageCard>
      <PageCardHeader
        icon={<Globe className="h-4 w-4" />}
        title="Hosts 文件管理"
        description="管理系统 hosts 文件中的域名映射"
        action={
          <div className="flex shrink-0 gap-2">
            <Button variant="outline" size="sm" disabled={locked} onClick={() => void page.load()}>
              <RefreshCw className="h-3.5 w-3.5" />
              刷新
            </Button>
            <Button size="sm" disabled={locked} onClick={page.startAdd}>
              <Plus className="h-3.5 w-3.5" />
              添加 Host
            </Button>
            <Button
              variant="outline"
              size="sm"
              disabled={locked || page.hosts.length === 0}
              onClick={() => page.setClearOpen(true)}
            >
              清空全部
            </Button>
          </div>
        }
      />
      <PageCardBody className="space-y-2">
        {page.hosts.length === 0 ? (
          <div className="py-6 text-center text-sm text-muted">
            <div>还没有配置任何 host</div>
            <div className="mt-1 text-xs">点击"添加 Host"开始配置</div>
          </div>
        ) : (
          page.hosts.map((entry) => (
            <HostRow
              key={entry.id}
              entry={entry}
              disabled={locked}
              onToggle={() => page.toggle(entry)}
              onEdit={() => page.startEdit(entry)}
              onDelete={() => page.remove(entry)}
            />
          ))
        )}
      </PageCardBody>
      <HostEntryDialog
        open={page.entryOpen}
        editing={page.editing !== undefined}
        form={page.form}
        onChange={page.setForm}
        busy={page.busy}
        onCancel={page.cancelEntry}
        onSave={page.save}
      />
      <ClearHostsDialog
        open={page.clearOpen}
        busy={page.busy}
        onCancel={() => page.setClearOpen(false)}
        onConfirm={page.clearAll}
      />
      <HostsPasswordDialog gate={page.gate} />
    </PageCard>
  );
}
